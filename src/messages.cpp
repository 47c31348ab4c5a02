// The program's name and its one way to standard error.
#include "messages.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "stream_write.h"

const char *program_name = "areaframe";

namespace
{

// Writes what standard error takes now; the rest of a line it has no room for is lost.
void write_what_fits(const std::string &line)
{
    size_t done = 0;
    while (done < line.size() && takes_write_now(STDERR_FILENO)) {
        const ssize_t written =
            write_without_sigpipe(STDERR_FILENO, line.data() + done, line.size() - done);
        if (written > 0)
            done += static_cast<size_t>(written);
        else if (written < 0 && errno != EINTR)
            return;
    }
}

} // namespace

void say(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    if (length >= 0) {
        std::string line = std::string(program_name) + ": ";
        const size_t start = line.size();
        line.resize(start + static_cast<size_t>(length) + 1);
        std::vsnprintf(line.data() + start, static_cast<size_t>(length) + 1, format, again);
        line.back() = '\n';
        write_what_fits(line);
    }
    va_end(again);
}
