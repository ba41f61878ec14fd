/*
 * Plays a shading device at the master end of a pseudo-terminal. pump() reads what the program
 * wrote to the slave and feeds it bytewise to take(), which cuts out frames for answer(). That
 * checks the frame, lets reply() read or change the simulated state, distorts the result by the
 * chosen fault and hands it to send(). No thread is started here, so the caller has to keep
 * calling serve() or pump() for the device to respond.
 */
#include "shade_sim.h"

#include "device/frame.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using SteadyClock = std::chrono::steady_clock;

// Bounds of the real-time waits for the kernel's pty transfer. They are only
// reached when something is wrong; normally a transfer takes microseconds.
constexpr auto TransferBound = std::chrono::seconds(2);

// Frames are binary, so the terminal layer must not echo, translate or hold back bytes until a
// line end.
void makeRaw(int fd)
{
    termios t{};
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
}

QByteArray withAck(const QByteArray &frame)
{
    return QByteArray(1, char(frame::ACK)) + frame;
}

} // namespace

ShadeSim::ShadeSim()
{
    int m = -1, s = -1;
    if (openpty(&m, &s, nullptr, nullptr, nullptr) != 0)
        return;
    makeRaw(m);
    makeRaw(s);
    // Non-blocking reads let pump() drain the line and stop when it is empty, and let send() keep
    // to its deadline when the line is full.
    fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
    master_ = m;
    // Held open so the line stays up while the program closes and reopens
    // its port; it is never read here, only asked how much is queued.
    slave_ = s;
    char name[128] = {};
    if (ptsname_r(m, name, sizeof name) == 0)
        slavePath_ = QString::fromLocal8Bit(name);
}

ShadeSim::~ShadeSim()
{
    hangUp();
}

// A negative onlyCommand applies the fault to every command. keepBytes matters only for Truncated
// and HangUp.
void ShadeSim::setFault(Fault fault, int onlyCommand, int keepBytes)
{
    fault_ = fault;
    faultCommand_ = onlyCommand;
    keepBytes_ = keepBytes;
}

bool ShadeSim::faultFor(quint8 command) const
{
    return faultCommand_ < 0 || faultCommand_ == command;
}

void ShadeSim::hangUp()
{
    if (master_ >= 0)
        ::close(master_);
    if (slave_ >= 0)
        ::close(slave_);
    // Setting both to -1 makes a second call harmless, such as the destructor's after a hang-up,
    // and is what the other methods test for a dead line.
    master_ = slave_ = -1;
    hangUpPending_ = false;
}

// Bytes sent by the simulator that the program has not read yet; 0 also when the line is closed or
// the query fails.
int ShadeSim::slaveQueued() const
{
    int n = 0;
    if (slave_ < 0 || ioctl(slave_, FIONREAD, &n) != 0)
        return 0;
    return n;
}

void ShadeSim::serve(int timeoutMs)
{
    if (master_ < 0)
        return;
    pollfd p{master_, POLLIN, 0};
    ::poll(&p, 1, timeoutMs);
    // Runs after a timeout too, so a pending hang-up can finish without further input.
    pump();
}

void ShadeSim::pump()
{
    if (master_ < 0)
        return;
    // The cut-off frame has been read by the program: now the line dies.
    if (hangUpPending_) {
        // Closing while bytes are queued could lose the cut-off frame, so the line stays up until
        // they are read. Input arriving meanwhile is not processed.
        if (slaveQueued() == 0)
            hangUp();
        return;
    }
    const auto deadline = SteadyClock::now() + TransferBound;
    for (;;) {
        char buf[256];
        ssize_t r;
        while (master_ >= 0 && (r = ::read(master_, buf, sizeof buf)) > 0)
            for (ssize_t i = 0; i < r; ++i)
                take(quint8(buf[i]));
        // received_ counts every byte taken, ACK and NAK included. Once it has reached expected_,
        // one drain is enough; otherwise the loop polls for more until the deadline.
        if (master_ < 0 || received_.size() >= expected_)
            return;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left.count() <= 0)
            return;
        pollfd p{master_, POLLIN, 0};
        ::poll(&p, 1, int(left.count()));
    }
}

void ShadeSim::take(quint8 byte)
{
    received_.append(char(byte));
    // An empty pending_ means that no frame has begun. Bytes other than STX, ACK and NAK are then
    // dropped, so the reader picks up again at the next STX.
    if (pending_.isEmpty()) {
        if (byte == frame::STX)
            pending_.append(char(byte));
        else if (byte == frame::ACK)
            ++acks_;
        else if (byte == frame::NAK)
            ++naks_;
        return;
    }
    pending_.append(char(byte));
    // The second byte is the data length n, and STX, length, command, checksum and ETX add 5: n =
    // 8 makes a frame of 13 bytes. The cast keeps lengths above 127 from turning negative.
    if (pending_.size() >= 2 && pending_.size() == quint8(pending_[1]) + 5) {
        const QByteArray f = pending_;
        pending_.clear();
        frames_.push_back(f);
        answer(f);
    }
}

void ShadeSim::answer(const QByteArray &f)
{
    const quint8 command = quint8(f[2]);
    const int n = quint8(f[1]);
    const QByteArray data = f.mid(3, n);
    // This check comes before the fault is chosen, so a damaged frame gets NAK even when the
    // device is set to be silent.
    if (quint8(f.back()) != frame::ETX || quint8(f[3 + n]) != frame::checksum(command, data)) {
        send(QByteArray(1, char(frame::NAK)));
        return;
    }
    const Fault fault = faultFor(command) ? fault_ : Fault::None;
    // Silent returns before reply(), so a write is not carried out. Under the other faults it is
    // carried out and only the answer is spoiled.
    if (fault == Fault::Silent)
        return;
    bool known = false;
    const QByteArray replyData = reply(command, data, known);
    // Covers unknown commands as well as known ones whose data has the wrong size or content.
    if (!known) {
        send(QByteArray(1, char(frame::NAK)));
        return;
    }
    QByteArray out = frame::encode(command, replyData);
    switch (fault) {
    case Fault::None:
    case Fault::Silent:
        out = withAck(out);
        break;
    case Fault::AckOnly:
        out = QByteArray(1, char(frame::ACK));
        break;
    case Fault::NotAck:
        out = QByteArray(1, char(frame::NAK));
        break;
    case Fault::BadChecksum:
        // The checksum stands just before ETX. Adding 1 changes it even at 0xff, which wraps to 0.
        out[out.size() - 2] = char(quint8(out[out.size() - 2]) + 1);
        out = withAck(out);
        break;
    case Fault::WrongCommand:
        // Encoding anew computes the checksum for the altered command, so only the command is
        // wrong.
        out = withAck(frame::encode(quint8(command + 1), replyData));
        break;
    case Fault::MissingEtx:
        out[out.size() - 1] = '\0';
        out = withAck(out);
        break;
    case Fault::StrayAck:
        out = withAck(withAck(out));
        break;
    case Fault::ShortReply:
        // Length and checksum match the halved data: 8 bytes become a well-formed frame with 4. An
        // empty reply stays as it was.
        out = withAck(frame::encode(command, replyData.left(replyData.size() / 2)));
        break;
    case Fault::LongReply:
        out = withAck(frame::encode(command, replyData + extraData));
        break;
    case Fault::Truncated:
    case Fault::HangUp:
        // keepBytes_ does not count the ACK: 3 leaves ACK, STX, length and command.
        out = withAck(out).left(1 + keepBytes_);
        // Only marked here, because the bytes still have to be sent and read; a later pump()
        // closes the line.
        hangUpPending_ = fault == Fault::HangUp;
        break;
    }
    send(out);
}

// Reads require empty data and writes an exact size, and state changes only once `known` is true.
// Writes return no data, so their answer is an empty frame.
QByteArray ShadeSim::reply(quint8 command, const QByteArray &data, bool &known)
{
    namespace c = frame::cmd;
    known = false;
    QByteArray out;
    switch (command) {
    case c::ReadSerial:
        known = data.isEmpty();
        out = serialNumber.left(frame::SerialSize);
        // Zero bytes pad a short serial number to the fixed size; WriteSerial cuts at the first
        // zero in turn.
        out.append(QByteArray(frame::SerialSize - out.size(), '\0'));
        break;
    case c::WriteSerial:
        known = data.size() == frame::SerialSize;
        if (known) {
            const int end = data.indexOf('\0');
            serialNumber = end < 0 ? data : data.left(end);
        }
        break;
    case c::ReadSite:
        known = data.isEmpty();
        out.append(char(frame::highByte(timeZone)));
        out.append(char(frame::lowByte(timeZone)));
        // Time zone at bytes 0 and 1, longitude from 2, latitude from 10: WriteSite reads the same
        // offsets.
        frame::doubleToBytes(longitude, out, 2);
        frame::doubleToBytes(latitude, out, 10);
        break;
    case c::WriteSite:
        known = data.size() == frame::SiteSize;
        if (known) {
            timeZone = frame::bytesToInt16(quint8(data[0]), quint8(data[1]));
            longitude = frame::bytesToDouble(data, 2);
            latitude = frame::bytesToDouble(data, 10);
        }
        break;
    case c::ReadOrigin:
        known = data.isEmpty();
        frame::doubleToBytes(origin, out, 0);
        break;
    case c::WriteOrigin:
        known = data.size() == frame::OriginSize;
        if (known)
            origin = frame::bytesToDouble(data, 0);
        break;
    case c::SunRunning:
        known = data.size() == 1;
        if (known) {
            tracking = data[0] != '\0';
            // Records every accepted command, even one that repeats the current state.
            trackingChanges.push_back(tracking);
        }
        break;
    case c::ClockSet:
        known = data.size() == frame::ClockSize && frame::clockFromDigits(data).isValid();
        if (known)
            clock = frame::clockFromDigits(data);
        break;
    default:
        break;
    }
    return out;
}

void ShadeSim::send(const QByteArray &bytes)
{
    if (master_ < 0 || bytes.isEmpty())
        return;
    // Has to be taken before writing: with 3 bytes queued and 9 written, delivery means a queue of
    // 12.
    const int before = slaveQueued();
    const auto deadline = SteadyClock::now() + TransferBound;
    qsizetype done = 0;
    while (done < bytes.size() && SteadyClock::now() < deadline) {
        const ssize_t w = ::write(master_, bytes.constData() + done, size_t(bytes.size() - done));
        if (w > 0) {
            done += w;
        } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
            // Any other error abandons the rest of the answer; a full line is polled for up to 10
            // ms and tried again.
            return;
        } else {
            pollfd p{master_, POLLOUT, 0};
            ::poll(&p, 1, 10);
        }
    }
    if (!waitUntilDelivered)
        return;
    // Shares its deadline with the write loop, so both together stay within about TransferBound. A
    // program reading at the same time could keep the queue below the target until then.
    while (slaveQueued() < before + done && SteadyClock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(20));
}
