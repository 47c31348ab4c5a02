// -w while the start blocks: an X server or a Wayland compositor that accepts the
// connection and never answers keeps the program inside its first round trip, and the end
// of standard input must still end the run with status 0 (SIGTERM too), whatever -f and -n
// add. Both servers are sockets of the test's own that take the connection and say nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <stdexcept>

#include "support/process.h"

namespace
{

using test::milliseconds;

constexpr milliseconds patience(10000);

// A listening socket at a path, which takes connections and never answers.
class SilentServer
{
public:
    ~SilentServer()
    {
        if (client_ >= 0)
            close(client_);
        if (fd_ >= 0)
            close(fd_);
        if (!path_.empty())
            unlink(path_.c_str());
        if (!owned_dir_.empty())
            rmdir(owned_dir_.c_str());
    }
    // Whether a client has connected, within `limit`; the connection is kept open.
    bool wait_for_client(milliseconds limit)
    {
        return test::eventually(
            [this] { return (client_ = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; },
            limit);
    }

protected:
    // Listens at `path`; false where it is taken.
    bool listen_at(const std::string &path)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path)
            throw std::runtime_error("socket path too long: " + path);
        std::memcpy(address.sun_path, path.data(), path.size());
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            listen(fd_, 4) != 0)
            return false;
        path_ = path;
        return true;
    }

    std::string owned_dir_; // made for the socket, removed after it

private:
    int fd_ = -1;
    int client_ = -1;
    std::string path_;
};

// An X server's socket on a free display number, its lock file held as X servers hold it,
// so that a server started meanwhile with -displayfd passes over the number.
class SilentXServer : public SilentServer
{
public:
    SilentXServer()
    {
        mkdir("/tmp/.X11-unix", 01777);
        for (int number = 70; number < 170; ++number) {
            const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
            const int fd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
            if (fd < 0)
                continue;
            char pid[12];
            std::snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(getpid()));
            const bool written = write(fd, pid, 11) == 11;
            close(fd);
            if (written && listen_at("/tmp/.X11-unix/X" + std::to_string(number))) {
                lock_ = lock;
                display_ = ":" + std::to_string(number);
                return;
            }
            unlink(lock.c_str());
        }
        throw std::runtime_error("no free X display number");
    }
    ~SilentXServer() { unlink(lock_.c_str()); }
    test::Environment environment() const
    {
        return {{"DISPLAY", display_},
                {"WAYLAND_DISPLAY", std::nullopt},
                {"WAYLAND_SOCKET", std::nullopt},
                {"GDK_BACKEND", std::nullopt}};
    }

private:
    std::string lock_;
    std::string display_;
};

// A Wayland compositor's socket in a runtime directory of the test's own.
class SilentCompositor : public SilentServer
{
public:
    SilentCompositor()
    {
        char dir[] = "/tmp/areaframe-silent-XXXXXX";
        if (mkdtemp(dir) == nullptr)
            throw std::runtime_error("cannot make a runtime directory");
        owned_dir_ = dir;
        if (!listen_at(owned_dir_ + "/wayland-silent"))
            throw std::runtime_error("cannot listen in a runtime directory of its own");
    }
    test::Environment environment() const
    {
        return {{"XDG_RUNTIME_DIR", owned_dir_},
                {"WAYLAND_DISPLAY", "wayland-silent"},
                {"DISPLAY", std::nullopt},
                {"WAYLAND_SOCKET", std::nullopt}};
    }
};

enum class Ending { input_closed, sigterm, input_closed_without_w };

struct Case {
    const char *what;
    std::vector<std::string> args;
    std::string written; // what the caller writes before it closes its end
    Ending ending;
};

const Case cases[] = {
    {"-w, input closed", {"-w", "-p", "100x200", "-s", "640x480"}, "", Ending::input_closed},
    {"-w -n, input closed after a line",
     {"-w", "-n", "-p", "100x200", "-s", "640x480"},
     "more\n",
     Ending::input_closed},
    {"-f -w, input closed after areas",
     {"-f", "-w"},
     "100x200 640x480\n300x300 10x10\n",
     Ending::input_closed},
    {"-w, SIGTERM", {"-w", "-p", "100x200", "-s", "640x480"}, "", Ending::sigterm},
    {"without -w, input closed",
     {"-p", "100x200", "-s", "640x480"},
     "",
     Ending::input_closed_without_w},
};

// Runs each case against a server that never answers, once the program has connected.
template <typename Server> void expect_endings(const char *message)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Server server;
        test::Pipe input;
        auto program =
            test::run_with_descriptor(input.read_end, "<&", c.args, server.environment());
        input.close_read();
        ASSERT_TRUE(server.wait_for_client(patience)) << program->err();
        ASSERT_TRUE(input.write_all(c.written));
        if (c.ending == Ending::sigterm)
            program->send(SIGTERM);
        else
            input.close_write();
        if (c.ending == Ending::input_closed_without_w) {
            EXPECT_TRUE(program->wait_until_quiet(milliseconds(300), patience));
            EXPECT_TRUE(program->running());
            continue;
        }
        const auto status = program->wait_for_exit(patience);
        ASSERT_TRUE(status.has_value()) << "the blocked start outlived its ending";
        EXPECT_EQ(test::exit_code(*status), c.ending == Ending::sigterm ? -SIGTERM : 0);
        EXPECT_EQ(program->out(), "");
        const std::string err = program->err();
        EXPECT_TRUE(err.empty() || err == message) << err;
    }
}

TEST(BlockedStart, XServerThatNeverAnswers)
{
    expect_endings<SilentXServer>("");
}

TEST(BlockedStart, WaylandCompositorThatNeverAnswers)
{
    expect_endings<SilentCompositor>("areaframe: the Wayland compositor does not answer\n");
}

} // namespace
