// The program's name and its one way to standard error.
#include "messages.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>

#include "stream_write.h"

const char *program_name = "areaframe";

namespace
{

// Whether the last line reached standard error only in part, cut where the stream was
// full; the next line that gets through ends it first, so that it does not run on into
// that one.
bool line_left_open = false;

// Writes what standard error takes now; the rest of a line it has no room for is lost.
void write_what_fits(std::string line)
{
    const size_t ending = line_left_open ? 1 : 0;
    if (line_left_open)
        line.insert(0, 1, '\n');
    const ssize_t written = write_without_waiting(STDERR_FILENO, line.data(), line.size());
    if (written <= 0)
        return;
    const auto taken = static_cast<size_t>(written);
    // Only a line begun and not finished is left open; a lone ending closes the last one.
    line_left_open = taken > ending && taken < line.size();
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
        write_what_fits(std::move(line));
    }
    va_end(again);
}
