// Writes to the caller's streams that never block the run or end it with SIGPIPE.
#include "stream_write.h"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace
{

sigset_t sigpipe_only()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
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

bool takes_write_now(int fd)
{
    pollfd stream{fd, POLLOUT, 0};
    return poll(&stream, 1, 0) == 1 && (stream.revents & (POLLOUT | POLLERR | POLLHUP)) != 0;
}

ssize_t write_without_sigpipe(int fd, const char *data, size_t size)
{
    const SigpipeHeld held;
    return write(fd, data, size);
}
