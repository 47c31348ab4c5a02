// Writes to the caller's streams that never block the run or end it with SIGPIPE.
//
// Checking first that a stream has room does not make a write safe: poll's "writable"
// means some room, and a write larger than that room then waits for the reader, which
// may never read. The caller's own descriptor cannot simply be made non-blocking either,
// since the open file description, and its O_NONBLOCK, is shared with every process that
// holds it (the caller's shell, a supervisor), which would then see its own writes fail.
// So each kind of stream gets a write that cannot wait:
//  - a socket: send() with MSG_DONTWAIT, a flag of this one call;
//  - a pipe or a terminal: a description of its own, opened anew through /proc/self/fd
//    with O_NONBLOCK, which nobody else shares (or the caller's, where that is
//    non-blocking already). To a pipe, pieces of at most PIPE_BUF bytes go whole or not at
//    all, so a full pipe takes no half piece. Where that open fails (no /proc, another
//    user's pipe or terminal), pieces of at most PIPE_BUF bytes, each after poll's
//    "writable": one free page of a pipe holds one whole, so it does not wait unless
//    another writer fills the pipe in between; a terminal says "writable" with less room,
//    and this is the one case left where a write may wait;
//  - anything else (a file, /dev/null, /dev/full): a write after poll's "writable", which
//    such streams always are; they take all or fail at once.
#include "stream_write.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>

namespace
{

sigset_t sigpipe_only()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

// Whether a write on `fd` would not block now; an error or hang-up counts, as the write
// then fails at once and says why.
bool takes_write_now(int fd)
{
    pollfd stream{fd, POLLOUT, 0};
    return poll(&stream, 1, 0) == 1 && (stream.revents & (POLLOUT | POLLERR | POLLHUP)) != 0;
}

// Writes in pieces of at most `piece` bytes until all is written or the stream takes no
// more now; with `poll_first`, only after poll says each piece can go.
ssize_t write_pieces(int fd, const char *data, size_t size, size_t piece, bool poll_first)
{
    size_t done = 0;
    while (done < size) {
        if (poll_first && !takes_write_now(fd)) {
            errno = EAGAIN;
            break;
        }
        const ssize_t written = write(fd, data + done, std::min(size - done, piece));
        if (written > 0)
            done += static_cast<size_t>(written);
        else if (written < 0 && errno == EINTR)
            continue;
        else {
            if (written == 0)
                errno = EAGAIN;
            break;
        }
    }
    return done > 0 ? static_cast<ssize_t>(done) : -1;
}

ssize_t send_without_waiting(int fd, const char *data, size_t size)
{
    for (;;) {
        const ssize_t sent = send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent >= 0 || errno != EINTR)
            return sent;
    }
}

// The master side of a pseudo-terminal, which an open through /proc would not reach: it
// would make a new terminal instead.
bool pty_master(int fd)
{
    unsigned int number = 0;
    return ioctl(fd, TIOCGPTN, &number) == 0;
}

// A non-blocking description of the stream of its own, or -1 (errno ENXIO for a pipe that
// has no reader).
int open_own_description(int fd, const struct stat &stream)
{
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    const int own = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (own < 0)
        return -1;
    struct stat opened {
    };
    if (fstat(own, &opened) != 0 || opened.st_dev != stream.st_dev ||
        opened.st_ino != stream.st_ino) {
        close(own);
        errno = ENOENT;
        return -1;
    }
    return own;
}

// A pipe or a terminal, paced by a reader that may never read.
ssize_t write_to_reader(int fd, const struct stat &stream, const char *data, size_t size)
{
    const int flags = fcntl(fd, F_GETFL);
    // A stream given for reading only stays so (its write fails), rather than be opened
    // anew for writing: the read end of the program's own standard input, say.
    if (flags < 0 || (flags & O_NONBLOCK) != 0 || (flags & O_ACCMODE) == O_RDONLY)
        return write_pieces(fd, data, size, PIPE_BUF, false);
    const int own = pty_master(fd) ? -1 : open_own_description(fd, stream);
    if (own < 0 && errno == ENXIO && S_ISFIFO(stream.st_mode)) {
        errno = EPIPE;
        return -1;
    }
    if (own < 0)
        return write_pieces(fd, data, size, PIPE_BUF, true);
    const ssize_t written = write_pieces(own, data, size, PIPE_BUF, false);
    const int error = errno;
    close(own);
    errno = error;
    return written;
}

} // namespace

SigpipeHeld::SigpipeHeld()
{
    const sigset_t held = sigpipe_only();
    pthread_sigmask(SIG_BLOCK, &held, &previous);
}

SigpipeHeld::~SigpipeHeld()
{
    const int error = errno;
    const sigset_t held = sigpipe_only();
    sigset_t pending;
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
        const timespec no_wait{0, 0};
        sigtimedwait(&held, nullptr, &no_wait);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
}

ssize_t write_without_sigpipe(int fd, const char *data, size_t size)
{
    const SigpipeHeld held;
    return write(fd, data, size);
}

ssize_t write_without_waiting(int fd, const char *data, size_t size)
{
    if (size == 0)
        return 0;
    struct stat stream {
    };
    if (fstat(fd, &stream) != 0)
        return -1;
    if (S_ISSOCK(stream.st_mode))
        return send_without_waiting(fd, data, size);
    const SigpipeHeld held;
    if (S_ISFIFO(stream.st_mode) || (S_ISCHR(stream.st_mode) && isatty(fd) == 1))
        return write_to_reader(fd, stream, data, size);
    // All in one write, so that a file opened for appending gets the line in one piece.
    return write_pieces(fd, data, size, SIZE_MAX, true);
}
