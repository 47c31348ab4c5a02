#include "command_line.h"

#include <libgen.h>

#include <cerrno>
#include <cstdlib>

namespace {

// One number as sscanf's %d reads it (strtol's rules in base 10), but out-of-range
// values are refused instead of being wrapped into 32 bits.
bool read_number(const char *&text, int32_t &value)
{
    char *end = nullptr;
    errno = 0;
    const long long number = std::strtoll(text, &end, 10);
    if (end == text || errno == ERANGE || number < INT32_MIN || number > INT32_MAX)
        return false;
    value = static_cast<int32_t>(number);
    text = end;
    return true;
}

} // namespace

bool read_pair(const char *text, int32_t &first, int32_t &second)
{
    int32_t a = 0;
    int32_t b = 0;
    if (!read_number(text, a) || *text != 'x')
        return false;
    ++text;
    if (!read_number(text, b) || a < 0 || b < 0)
        return false;
    first = a;
    second = b;
    return true;
}

const char *name_from_argv0(const char *argv0, std::string &storage)
{
    if (argv0 == nullptr)
        return "areaframe";
    storage = argv0;
    return basename(storage.data());
}
