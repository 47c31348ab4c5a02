// A datagram socket of the test's own, as a service manager listens on NOTIFY_SOCKET, for
// the program's READY=1.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>

#include "process.h"

namespace test
{

class NotifySocket
{
public:
    // A path where `name` begins with '/', an abstract name where it begins with '@'.
    explicit NotifySocket(const std::string &name)
        : name_(name), fd_(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.data(), name.size());
        if (name[0] == '@')
            address.sun_path[0] = '\0';
        const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&address), size) != 0)
            throw std::runtime_error("cannot bind " + name + ": " + std::strerror(errno));
    }
    ~NotifySocket()
    {
        close(fd_);
        if (name_[0] == '/')
            unlink(name_.c_str());
    }
    NotifySocket(const NotifySocket &) = delete;
    NotifySocket &operator=(const NotifySocket &) = delete;

    const std::string &name() const { return name_; }
    // The next datagram, or an empty string after `limit`.
    std::string next(milliseconds limit) const
    {
        char buffer[256];
        ssize_t got = -1;
        eventually([&] { return (got = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT)) >= 0; },
                   limit);
        return got < 0 ? "" : std::string(buffer, static_cast<size_t>(got));
    }

private:
    std::string name_;
    int fd_;
};

} // namespace test
