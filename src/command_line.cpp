// Reading the command line: option values by the rules of sscanf, the options themselves,
// and the program's name.
#include "command_line.h"

#include <libgen.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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

// The value of one hexadecimal digit, or -1.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

bool read_signed_pair(const char *&text, const char *separators, int32_t &first, int32_t &second)
{
    const char *at = text;
    int32_t a = 0;
    int32_t b = 0;
    if (!read_number(at, a) || *at == '\0' || std::strchr(separators, *at) == nullptr)
        return false;
    ++at;
    if (!read_number(at, b))
        return false;
    first = a;
    second = b;
    text = at;
    return true;
}

bool read_pair(const char *text, int32_t &first, int32_t &second)
{
    int32_t a = 0;
    int32_t b = 0;
    if (!read_signed_pair(text, "x", a, b) || a < 0 || b < 0)
        return false;
    first = a;
    second = b;
    return true;
}

bool read_colour(const char *text, Rgba &colour)
{
    if (*text == '#')
        ++text;
    int channels[3];
    for (int &channel : channels) {
        const int high = hex_digit(text[0]);
        const int low = high < 0 ? -1 : hex_digit(text[1]);
        if (low < 0)
            return false;
        channel = high * 16 + low;
        text += 2;
    }
    if (*text != '\0')
        return false;
    colour = Rgba{channels[0] / 255.0, channels[1] / 255.0, channels[2] / 255.0, 1.0};
    return true;
}

CommandLine read_command_line(int argc, char **argv)
{
    using Outcome = CommandLine::Outcome;
    CommandLine line{Outcome::run, std::nullopt, nullptr, nullptr, default_colour,
                     false,        false,        false,   {}};
    Rect area{};
    bool size_given = false;
    // Ends the reading with an outcome other than a run.
    const auto stop = [&line](Outcome outcome, const char *rejected) {
        line.outcome = outcome;
        line.rejected = rejected;
        return line;
    };
    // getopt's own complaints would name the program by the whole of argv[0], through a
    // stdio stream that waits for a full standard error; the leading ':' tells a missing
    // value from an unknown option.
    opterr = 0;
    int option;
    while ((option = getopt(argc, argv, ":p:s:c:fhwn")) != -1) {
        switch (option) {
        case 'p': {
            const char *text = optarg;
            if (!read_signed_pair(text, "x", area.left, area.top))
                return stop(Outcome::bad_position, optarg);
            line.position = optarg;
            break;
        }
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
        case 'c':
            if (!read_colour(optarg, line.colour))
                return stop(Outcome::bad_colour, optarg);
            break;
        case 'h':
            return stop(Outcome::usage, nullptr);
        case 'f':
            line.follow_input = true;
            break;
        case 'w':
            line.end_with_input = true;
            break;
        case 'n':
            line.tell_states = true;
            break;
        case ':':
            line.complaints.push_back(
                {OptionComplaint::Kind::missing_value, static_cast<char>(optopt)});
            break;
        default:
            line.complaints.push_back(
                {OptionComplaint::Kind::unknown_option, static_cast<char>(optopt)});
            break;
        }
    }
    const bool position_given = line.position != nullptr;
    if (size_given && position_given)
        line.area = area;
    // With -f the area may come from standard input alone, but never half from each.
    else if (!line.follow_input || size_given || position_given)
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
