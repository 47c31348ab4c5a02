// Writing to the streams the caller holds (standard output and error) so that none of them
// can hold up or end the run: a reader that went away raises no SIGPIPE, and a stream that
// cannot take a write now is left alone.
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

// Whether a write on `fd` would not block now; an error or hang-up counts, as the write
// then fails at once and says why.
bool takes_write_now(int fd);

// write() without SIGPIPE; errno is the write's.
ssize_t write_without_sigpipe(int fd, const char *data, size_t size);
