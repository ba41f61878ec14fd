#pragma once
// The receiving end of systemd's notify socket, for a test: a datagram
// socket bound to a path in a temporary folder or to an abstract name, and
// the address to put into NOTIFY_SOCKET.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QTemporaryDir>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

class FakeSystemd {
public:
    enum class Name { Path, Abstract };

    explicit FakeSystemd(Name name = Name::Path)
    {
        static std::atomic<int> count{0};
        address_ = name == Name::Path ? QFile::encodeName(dir_.path()) + "/notify"
                                      : "@tarvel-test-" + QByteArray::number(::getpid()) + "-" +
                                            QByteArray::number(count++);
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path, address_.constData(), size_t(address_.size()));
        socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(address_.size()));
        if (name == Name::Abstract)
            a.sun_path[0] = '\0';
        else
            ++length;
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr *>(&a), length) == 0;
    }
    ~FakeSystemd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FakeSystemd(const FakeSystemd &) = delete;
    FakeSystemd &operator=(const FakeSystemd &) = delete;

    bool bound() const { return bound_; }
    const QByteArray &address() const { return address_; }

    // The datagrams that arrived since the last call, oldest first.
    QList<QByteArray> received()
    {
        QList<QByteArray> out;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n < 0)
                return out;
            out << QByteArray(buffer, n);
        }
    }

private:
    QTemporaryDir dir_;
    QByteArray address_;
    int fd_ = -1;
    bool bound_ = false;
};
