// Standard errors for the program that a caller never reads while it runs (a pipe, a
// terminal, a socket), or that take everything or nothing (a file, /dev/full), and the
// long messages that bad lines of -f make in them.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace test
{

// A line of 4096 NUL bytes: as long as a command may be, and shown four bytes a byte.
inline std::string junk_line()
{
    return std::string(4096, '\0') + "\n";
}

// The message each junk line gets.
inline std::string junk_message()
{
    std::string shown;
    for (int i = 0; i < 4096; ++i)
        shown += "\\x00";
    return "areaframe: failed reading area from " + shown + "\n";
}

// How a stream deals with what it cannot take now.
enum class Takes { what_fits, everything, nothing };

// A standard error to hand to the program: `given` is its end, closed here once the
// program holds it; `kept` is the test's end, which nobody reads while the program runs.
class UnreadStream
{
public:
    enum class Kind { pipe, terminal, socket, file, full_device };

    explicit UnreadStream(Kind kind) : kind_(kind)
    {
        switch (kind) {
        case Kind::pipe:
            take_pair(pipe2(ends_, O_CLOEXEC));
            break;
        case Kind::terminal:
            open_terminal();
            break;
        case Kind::socket:
            take_pair(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_));
            break;
        case Kind::file: {
            char path[] = "/tmp/areaframe-test-unread-XXXXXX";
            given_ = mkostemp(path, O_CLOEXEC);
            path_ = path;
            break;
        }
        case Kind::full_device:
            given_ = open("/dev/full", O_WRONLY | O_CLOEXEC);
            break;
        }
        if (given_ < 0)
            throw std::runtime_error("cannot make the stream");
    }
    ~UnreadStream()
    {
        close_given();
        if (kept_ >= 0)
            close(kept_);
        if (!path_.empty())
            unlink(path_.c_str());
    }
    UnreadStream(const UnreadStream &) = delete;
    UnreadStream &operator=(const UnreadStream &) = delete;

    static const char *name(Kind kind)
    {
        const char *names[] = {"a pipe", "a terminal", "a socket", "a file", "/dev/full"};
        return names[static_cast<int>(kind)];
    }
    Takes takes() const
    {
        if (kind_ == Kind::file)
            return Takes::everything;
        return kind_ == Kind::full_device ? Takes::nothing : Takes::what_fits;
    }
    int given() const { return given_; }
    void close_given()
    {
        if (given_ >= 0)
            close(given_);
        given_ = -1;
    }

    // All that reached the stream; only once the program has ended, as it waits for that.
    std::string received()
    {
        if (!path_.empty())
            return read_all(open(path_.c_str(), O_RDONLY | O_CLOEXEC), true);
        return kept_ < 0 ? std::string() : read_all(kept_, false);
    }

private:
    // The test keeps the first of a pair just made, and gives the second.
    void take_pair(int made)
    {
        if (made == 0) {
            kept_ = ends_[0];
            given_ = ends_[1];
        }
    }
    // A pseudo-terminal in raw mode, so that its master reads what was written as it was.
    void open_terminal()
    {
        kept_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (kept_ < 0 || grantpt(kept_) != 0 || unlockpt(kept_) != 0)
            return;
        given_ = open(ptsname(kept_), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios modes{};
        if (given_ >= 0 && tcgetattr(given_, &modes) == 0) {
            cfmakeraw(&modes);
            tcsetattr(given_, TCSANOW, &modes);
        }
    }
    // Reads to the end (for a terminal, the error once its other side has closed).
    static std::string read_all(int fd, bool close_after)
    {
        std::string text;
        char buffer[65536];
        ssize_t got;
        while ((got = read(fd, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(got));
        if (close_after && fd >= 0)
            close(fd);
        return text;
    }

    Kind kind_;
    int ends_[2] = {-1, -1};
    int given_ = -1;
    int kept_ = -1;
    std::string path_;
};

// How what reached a stream differs from junk messages, each whole or cut short where the
// stream was full and ended before the next: empty where it does not. With
// Takes::everything all `sent` must be there whole; with Takes::what_fits, which had room
// at first, something must have come.
inline std::string unlike_junk_messages(const std::string &received, Takes takes, int sent)
{
    const std::string message = junk_message();
    if (takes == Takes::everything) {
        std::string all;
        for (int i = 0; i < sent; ++i)
            all += message;
        return received == all ? "" : "not every message came whole";
    }
    if (takes == Takes::nothing)
        return received.empty() ? "" : "the stream took something";
    if (received.empty())
        return "the stream took nothing, though it had room";
    size_t at = 0;
    while (at < received.size()) {
        const size_t end = received.find('\n', at);
        const std::string line = received.substr(at, end == std::string::npos ? end : end - at);
        if (message.compare(0, line.size(), line) != 0)
            return "a line is no message, nor the start of one: " + line.substr(0, 80);
        at = end == std::string::npos ? received.size() : end + 1;
    }
    return "";
}

} // namespace test
