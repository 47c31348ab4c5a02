#include "caller_channel.h"

#include <glib-unix.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "stream_write.h"

namespace
{

// At most this much in one write: after poll has said "writable", a pipe, a terminal or
// a socket takes that much without blocking.
constexpr size_t write_chunk = 256;

// Reads and drops what standard input holds, never more than is there, so that the read
// does not wait. False at the end of the input or on an error.
bool drop_available_input(int fd)
{
    char buffer[4096];
    size_t wanted = sizeof buffer;
    int available = 0;
    if (ioctl(fd, FIONREAD, &available) == 0 && available > 0)
        wanted = std::min(wanted, static_cast<size_t>(available));
    const ssize_t got = read(fd, buffer, wanted);
    return got > 0 || (got < 0 && (errno == EINTR || errno == EAGAIN));
}

// Tells the service manager that started the program (systemd, for a unit of
// Type=notify) that it is ready, over the datagram socket NOTIFY_SOCKET names: a path, or
// an abstract name where it begins with '@'. A failure is silent: a line on standard
// error would tell the caller that the frame is not shown, and the manager itself reports
// a readiness that never came.
void notify_ready()
{
    const char *name = g_getenv("NOTIFY_SOCKET");
    if (name == nullptr || (name[0] != '/' && name[0] != '@'))
        return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t length = std::strlen(name);
    if (length >= sizeof address.sun_path)
        return;
    std::memcpy(address.sun_path, name, length);
    const bool abstract = name[0] == '@';
    if (abstract)
        address.sun_path[0] = '\0';
    // An abstract name is exactly its bytes; a path ends with its NUL.
    const auto size =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length + (abstract ? 0 : 1));
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    static const char ready[] = "READY=1";
    sendto(fd, ready, sizeof ready - 1, MSG_DONTWAIT | MSG_NOSIGNAL,
           reinterpret_cast<const sockaddr *>(&address), size);
    close(fd);
}

} // namespace

StateLines::~StateLines()
{
    if (watch != 0)
        g_source_remove(watch);
}

void StateLines::add(const char *line)
{
    // Only a change of state adds a line, so what waits stays a few bytes per change.
    pending += line;
    write_what_fits();
    if (!pending.empty() && watch == 0)
        watch = g_unix_fd_add(
            STDOUT_FILENO, static_cast<GIOCondition>(G_IO_OUT | G_IO_ERR),
            [](gint, GIOCondition, gpointer data) -> gboolean {
                auto *lines = static_cast<StateLines *>(data);
                lines->write_what_fits();
                if (!lines->pending.empty())
                    return G_SOURCE_CONTINUE;
                lines->watch = 0;
                return G_SOURCE_REMOVE;
            },
            this);
}

void StateLines::write_what_fits()
{
    while (!pending.empty() && takes_write_now(STDOUT_FILENO)) {
        const ssize_t written = write_without_sigpipe(STDOUT_FILENO, pending.data(),
                                                      std::min(pending.size(), write_chunk));
        if (written > 0)
            pending.erase(0, static_cast<size_t>(written));
        else if (written < 0 && errno == EINTR)
            continue;
        else if (written < 0 && errno == EAGAIN)
            return; // someone else's non-blocking mode on the shared output: wait for room
        else
            pending.clear(); // a reader gone, a full disk, a terminal hung up: lines lost
    }
}

CallerChannel::CallerChannel(bool tell_states, bool end_with_input)
    : tell_states(tell_states), end_with_input(end_with_input)
{
}

CallerChannel::~CallerChannel()
{
    if (input_watch != 0)
        g_source_remove(input_watch);
}

void CallerChannel::frame_shown()
{
    if (state == State::shown)
        return;
    state = State::shown;
    if (tell_states)
        lines.add("shown\n");
    if (!ready_sent)
        notify_ready();
    ready_sent = true;
}

void CallerChannel::frame_hidden()
{
    // Only a frame that was on the screen can leave it.
    if (state != State::shown)
        return;
    state = State::hidden;
    if (tell_states)
        lines.add("hidden\n");
}

void CallerChannel::watch_input(GMainLoop *main_loop)
{
    if (!end_with_input)
        return;
    loop = main_loop;
    input_watch = g_unix_fd_add(
        STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
        [](gint fd, GIOCondition condition, gpointer data) -> gboolean {
            auto *channel = static_cast<CallerChannel *>(data);
            // A hang-up ends the input even with bytes still unread: no more can come.
            if ((condition & (G_IO_HUP | G_IO_ERR)) == 0 && drop_available_input(fd))
                return G_SOURCE_CONTINUE;
            channel->ended = true;
            channel->input_watch = 0;
            g_main_loop_quit(channel->loop);
            return G_SOURCE_REMOVE;
        },
        this);
}
