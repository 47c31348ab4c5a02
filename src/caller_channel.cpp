// The caller's side of a run: state lines on standard output, readiness for a service
// manager, and standard input read for -f and -w, from the start on.
#include "caller_channel.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <poll.h>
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

// What standard input holds now, where it can say (a pipe, a terminal, a file); -1 where
// it cannot.
int available_input(int fd)
{
    int available = 0;
    return ioctl(fd, FIONREAD, &available) == 0 ? available : -1;
}

// Reads once, no more than standard input holds, so that a read after poll's "readable"
// never waits. The bytes read; 0 at the end of the input or on an error; -1 where nothing
// could be read now (a signal, someone else's non-blocking mode).
ssize_t read_available(int fd, char *buffer, size_t size)
{
    const int available = available_input(fd);
    const size_t wanted = available > 0 ? std::min(size, static_cast<size_t>(available)) : size;
    const ssize_t got = read(fd, buffer, wanted);
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
        return -1;
    return std::max<ssize_t>(got, 0);
}

// How much one wake-up of the main loop reads at most before the loop runs again: a caller
// that writes without end (or a huge file) never starves the display's events.
constexpr size_t read_per_wakeup = 1 << 20;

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
    const ssize_t written = write_without_waiting(STDOUT_FILENO, pending.data(), pending.size());
    if (written > 0)
        pending.erase(0, static_cast<size_t>(written));
    else if (errno != EAGAIN)
        pending.clear(); // a reader gone, a full disk, a terminal hung up: lines lost
}

CallerChannel::CallerChannel(bool tell_states, bool end_with_input, bool follow_input)
    : tell_states(tell_states), end_with_input(end_with_input), follow_input(follow_input)
{
}

CallerChannel::~CallerChannel()
{
    stop_start_watch();
    if (input_watch != 0)
        g_source_remove(input_watch);
}

void CallerChannel::watch_input_while_starting()
{
    if (!end_with_input)
        return;
    // An input that has ended already (/dev/null, a pipe closed before the start) ends the
    // run here, before the display is opened at all.
    look_at_input_while_starting(0);
    if (start_watch.joinable() || pipe2(stop_start_watch_fds, O_CLOEXEC) != 0)
        return;
    start_watch = std::thread([this] {
        while (look_at_input_while_starting(-1)) {
        }
    });
}

void CallerChannel::stop_start_watch()
{
    if (!start_watch.joinable())
        return;
    const char stop = 0;
    while (write(stop_start_watch_fds[1], &stop, 1) < 0 && errno == EINTR) {
    }
    start_watch.join();
    for (int &fd : stop_start_watch_fds) {
        close(fd);
        fd = -1;
    }
}

// One look at standard input while the start runs, waiting for news up to `timeout`
// milliseconds (-1: for as long as it takes); the start's thread touches nothing but
// standard input and the pipe that stops it. At the end of the input the process ends at
// once, wherever the main thread is blocked. False once the watch is to stop.
bool CallerChannel::look_at_input_while_starting(int timeout)
{
    pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {stop_start_watch_fds[0], POLLIN, 0}};
    const nfds_t count = stop_start_watch_fds[0] >= 0 ? 2 : 1;
    const int ready = poll(watched, count, timeout);
    if (ready < 0)
        return errno == EINTR; // otherwise the main loop's watch will see the end
    if (ready == 0)
        return true;
    if (count == 2 && watched[1].revents != 0)
        return false;
    if ((watched[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
        _exit(0);
    char buffer[4096];
    const ssize_t got = read_available(STDIN_FILENO, buffer, sizeof buffer);
    if (got == 0)
        _exit(0);
    if (got > 0 && follow_input)
        cutter.add(buffer, static_cast<size_t>(got));
    return true;
}

void CallerChannel::frame_shown()
{
    if (state == State::shown && !moved)
        return;
    state = State::shown;
    moved = false;
    if (tell_states)
        lines.add("shown\n");
    if (!ready_sent)
        notify_ready();
    ready_sent = true;
}

void CallerChannel::frame_moved()
{
    moved = state == State::shown;
}

void CallerChannel::frame_hidden()
{
    // Only a frame that was on the screen can leave it.
    if (state != State::shown)
        return;
    state = State::hidden;
    moved = false;
    if (tell_states)
        lines.add("hidden\n");
}

void CallerChannel::watch_input(GMainLoop *main_loop, CallerCommands &caller_commands)
{
    stop_start_watch();
    if (!end_with_input && !follow_input)
        return;
    loop = main_loop;
    if (follow_input) {
        commands = &caller_commands;
        hand_over_lines();
        commands->lines_read();
    }
    input_watch = g_unix_fd_add(
        STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
        [](gint, GIOCondition condition, gpointer data) -> gboolean {
            auto *channel = static_cast<CallerChannel *>(data);
            if (channel->take_input((condition & (G_IO_HUP | G_IO_ERR)) != 0))
                return G_SOURCE_CONTINUE;
            channel->input_watch = 0;
            channel->input_over();
            return G_SOURCE_REMOVE;
        },
        this);
}

// Reads all that standard input holds now (up to read_per_wakeup), handing -f's lines over
// as they complete. False once the input has ended.
bool CallerChannel::take_input(bool hung_up)
{
    // A hang-up without -f ends the input even with bytes still unread: no more can come,
    // and nobody needs those.
    if (hung_up && !follow_input)
        return false;
    char buffer[4096];
    size_t budget = read_per_wakeup;
    for (bool first = true; budget > 0; first = false) {
        // Past the first read only what is there is read; after a hang-up, up to the end.
        if (!first && !hung_up && available_input(STDIN_FILENO) <= 0)
            break;
        const ssize_t got = read_available(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0)
            break;
        if (got == 0)
            return false;
        budget -= std::min(budget, static_cast<size_t>(got));
        if (follow_input) {
            cutter.add(buffer, static_cast<size_t>(got));
            hand_over_lines();
        }
    }
    if (commands != nullptr)
        commands->lines_read();
    return true;
}

void CallerChannel::hand_over_lines()
{
    for (const InputLine &line : cutter.take())
        commands->take_line(line);
}

// Standard input has ended: -f acts on its last line, and -w ends the run.
void CallerChannel::input_over()
{
    if (commands != nullptr) {
        cutter.finish();
        hand_over_lines();
        commands->lines_read();
    }
    if (end_with_input) {
        ended = true;
        g_main_loop_quit(loop);
    }
}
