#pragma once
// A simulated shading device on the master side of a pseudo-terminal. The
// program opens the slave path as its serial port. The device holds its
// serial number, site, origin angle, clock and tracking state, answers the
// eight commands (ACK, a reply frame repeating the command, then it waits
// for the program's ACK) and can misbehave in the ways a real line does.
//
// In-process use is single-threaded and deterministic: the test calls
// pump() from the clock's tick hook and reports with expect() every byte the
// program wrote (QSerialPort::bytesWritten). pump() then waits, in real time
// and bounded, until those bytes have crossed the pty, and returns only after
// its answer is readable at the slave, so virtual time never outruns the
// kernel's pty transfer.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <vector>

class ShadeSim {
public:
    enum class Fault {
        None,
        Silent,       // no answer at all
        AckOnly,      // ACK, no reply frame
        NotAck,       // NAK where the ACK belongs, nothing else
        BadChecksum,  // reply SUM off by one
        WrongCommand, // reply carries another command code
        MissingEtx,   // reply ends in 00 instead of ETX
        StrayAck,     // a second ACK before the reply frame
        ShortReply,   // a well-formed reply with fewer data bytes than its layout
        LongReply,    // a well-formed reply with extraData after its layout's bytes
        Truncated,    // ACK and the first keepBytes bytes of the reply, then silence
        HangUp,       // ACK and the first keepBytes bytes, then the line goes dead
    };

    ShadeSim();
    ~ShadeSim();
    ShadeSim(const ShadeSim &) = delete;
    ShadeSim &operator=(const ShadeSim &) = delete;

    bool isOpen() const { return master_ >= 0; }
    QString slavePath() const { return slavePath_; }
    int masterFd() const { return master_; }

    // The fault applies to every command, or only to onlyCommand (0..255).
    void setFault(Fault fault, int onlyCommand = -1, int keepBytes = 2);

    // The program wrote n more bytes to its end of the line.
    void expect(qint64 n) { expected_ += n; }
    // Takes in what arrived and answers it.
    void pump();
    // Waits up to timeoutMs for input, then pumps (for a serving loop).
    void serve(int timeoutMs);
    // Closes the device's end: the program's port sees a hang-up.
    void hangUp();
    // Puts bytes on the line as they are, outside the protocol.
    void sendRaw(const QByteArray &bytes) { send(bytes); }

    // In-process: each answer is waited for until the slave can read it.
    // A separate process reading concurrently turns this off.
    bool waitUntilDelivered = true;

    // Device state (the device's own time-zone form: Japan is -540).
    QByteArray serialNumber = "SIM-000001";
    qint16 timeZone = -540;
    double longitude = 139.0;
    double latitude = 35.0;
    double origin = 0.0;
    QDateTime clock;
    bool tracking = true;
    QByteArray extraData = "XTRA";     // what LongReply adds
    std::vector<bool> trackingChanges; // every tracking command, in order

    const QByteArray &received() const { return received_; } // every byte, in order
    const std::vector<QByteArray> &commandFrames() const { return frames_; }
    int acksReceived() const { return acks_; }
    int naksReceived() const { return naks_; }

private:
    void take(quint8 byte);
    void answer(const QByteArray &frame);
    QByteArray reply(quint8 command, const QByteArray &data, bool &known);
    void send(const QByteArray &bytes);
    int slaveQueued() const;
    bool faultFor(quint8 command) const;

    int master_ = -1;
    int slave_ = -1;
    QString slavePath_;
    Fault fault_ = Fault::None;
    int faultCommand_ = -1;
    int keepBytes_ = 2;
    bool hangUpPending_ = false;

    qint64 expected_ = 0;
    QByteArray received_;
    QByteArray pending_; // the command frame being received
    std::vector<QByteArray> frames_;
    int acks_ = 0;
    int naks_ = 0;
};
