#include "command_line.h"

#include <libgen.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace
{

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

CommandLine read_command_line(int argc, char **argv)
{
    using Outcome = CommandLine::Outcome;
    CommandLine line{Outcome::run, {}, nullptr, false, false};
    Rect &area = line.area;
    bool position_given = false;
    bool size_given = false;
    // Ends the reading with an outcome other than a run.
    const auto stop = [&line](Outcome outcome, const char *rejected) {
        line.outcome = outcome;
        line.rejected = rejected;
        return line;
    };
    int option;
    while ((option = getopt(argc, argv, "p:s:hwn")) != -1) {
        switch (option) {
        case 'p':
            if (!read_pair(optarg, area.left, area.top))
                return stop(Outcome::bad_position, optarg);
            position_given = true;
            break;
        case 's': {
            int32_t width = 0;
            int32_t height = 0;
            if (!read_pair(optarg, width, height))
                return stop(Outcome::bad_size, optarg);
            area.width = static_cast<uint32_t>(width);
            area.height = static_cast<uint32_t>(height);
            size_given = true;
            break;
        }
        case 'h':
            return stop(Outcome::usage, nullptr);
        case 'w':
            line.end_with_input = true;
            break;
        case 'n':
            line.tell_states = true;
            break;
        default:
            // getopt has already said what was wrong; the option is passed over.
            break;
        }
    }
    if (!size_given || !position_given)
        return stop(Outcome::missing_options, nullptr);
    return line;
}

const char *name_from_argv0(const char *argv0, std::string &storage)
{
    if (argv0 == nullptr)
        return "areaframe";
    storage = argv0;
    return basename(storage.data());
}
