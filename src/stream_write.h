// Writing to the streams the caller holds (standard output and error) so that none of them
// can hold up or end the run: a reader that went away raises no SIGPIPE, and a stream that
// cannot take a write now takes only what it has room for, or nothing.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>

// While one lives, SIGPIPE is held back on this thread; when it ends, a SIGPIPE raised
// meanwhile is dropped, so that the signal's disposition stays the default for the rest of
// the program. errno is kept across its end.
class SigpipeHeld
{
public:
    SigpipeHeld();
    ~SigpipeHeld();
    SigpipeHeld(const SigpipeHeld &) = delete;
    SigpipeHeld &operator=(const SigpipeHeld &) = delete;

private:
    sigset_t previous;
};

// write() without SIGPIPE; errno is the write's. It waits where the stream makes it wait.
ssize_t write_without_sigpipe(int fd, const char *data, size_t size);

// Writes as much of `data` to `fd` as it takes now, never waiting for a reader and never
// raising SIGPIPE: a pipe, a terminal or a socket nobody reads takes what it has room for,
// a file or a device all it can. Returns the bytes written; -1 where none were, with
// errno EAGAIN where the stream has no room now and any other where it never will (a
// reader gone, a full disk).
ssize_t write_without_waiting(int fd, const char *data, size_t size);
