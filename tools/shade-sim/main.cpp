// shade-sim: a simulated shading device on a pseudo-terminal. Prints the
// slave's path (give it to the station as its serial port) and answers until
// killed. --fault NAME makes it misbehave: silent, ack-only, not-ack,
// bad-checksum, wrong-command, missing-etx, stray-ack, short-reply,
// long-reply, truncated, hang-up.

#include "shade_sim.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

int main(int argc, char **argv)
{
    using F = ShadeSim::Fault;
    const std::map<std::string, F> faults = {
        {"none", F::None},
        {"silent", F::Silent},
        {"ack-only", F::AckOnly},
        {"not-ack", F::NotAck},
        {"bad-checksum", F::BadChecksum},
        {"wrong-command", F::WrongCommand},
        {"missing-etx", F::MissingEtx},
        {"stray-ack", F::StrayAck},
        {"short-reply", F::ShortReply},
        {"long-reply", F::LongReply},
        {"truncated", F::Truncated},
        {"hang-up", F::HangUp},
    };
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("usage: shade-sim [--fault NAME]\n"
                        "A simulated shading device on a pseudo-terminal: prints the slave's\n"
                        "path (give it to the station as its serial port) and answers the\n"
                        "frame protocol until killed.\n"
                        "\n"
                        "  --fault NAME  misbehave:");
            for (const auto &[name, fault] : faults)
                std::printf(" %s", name.c_str());
            std::printf("\n  --help        this text\n");
            return 0;
        }
    ShadeSim sim;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--fault") == 0 && i + 1 < argc) {
            const auto it = faults.find(argv[++i]);
            if (it == faults.end()) {
                std::fprintf(stderr, "shade-sim: unknown fault %s\n", argv[i]);
                return 2;
            }
            sim.setFault(it->second);
        } else {
            std::fprintf(stderr, "usage: shade-sim [--fault NAME]\n");
            return 2;
        }
    }
    if (!sim.isOpen()) {
        std::fprintf(stderr, "shade-sim: cannot open a pseudo-terminal\n");
        return 1;
    }
    // Another process reads the slave concurrently: do not wait for delivery.
    sim.waitUntilDelivered = false;
    std::printf("%s\n", sim.slavePath().toLocal8Bit().constData());
    std::fflush(stdout);
    while (sim.isOpen())
        sim.serve(1000);
    return 0;
}
