// Arbitrary argument vectors through the command line, and whatever area it accepts
// through the centre, the monitor match and the frame path, with sanitizers watching; the
// same bytes, as -f's standard input, through the line cutter, the line reader and the
// message's form of a line.
// Input: up to 20 leading bytes describe a monitor; the rest is split at NUL bytes into
// the arguments that follow argv[0], and cut into lines as it comes.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "caller_lines.h"
#include "command_line.h"
#include "geometry.h"

namespace
{

void check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

// Within int range, the value reader must agree with sscanf's "%dx%d" exactly.
void check_against_sscanf(const char *text)
{
    size_t run = 0;
    for (const char *c = text; *c != '\0'; ++c) {
        run = std::isdigit(static_cast<unsigned char>(*c)) ? run + 1 : 0;
        if (run > 9)
            return; // out-of-range numbers are where the two are meant to differ
    }
    int a = 0;
    int b = 0;
    const bool expected = std::sscanf(text, "%dx%d", &a, &b) == 2 && a >= 0 && b >= 0;
    int32_t first = -1;
    int32_t second = -1;
    const bool accepted = read_pair(text, first, second);
    check(accepted == expected, "read_pair accepts what sscanf accepts");
    check(!accepted || (first == a && second == b), "read_pair reads what sscanf reads");
}

int32_t take_int(const uint8_t *&data, size_t &size)
{
    int32_t value = 0;
    if (size >= sizeof value) {
        std::memcpy(&value, data, sizeof value);
        data += sizeof value;
        size -= sizeof value;
    }
    return value;
}

void check_geometry(const Rect &area, const LogicalRect &monitor, int32_t scale)
{
    const AreaPoint centre = area_centre(area);
    check(centre.x >= area.left && centre.y >= area.top, "the centre lies in the area");
    const bool holds = monitor_holds(monitor, scale, centre);
    check(!holds || (monitor.width > 0 && monitor.height > 0), "an empty monitor holds nothing");
    for (uint32_t line_width = 1; line_width <= 5; ++line_width) {
        const FramePath path = frame_path(area, monitor, scale, line_width);
        check(path.width >= -static_cast<int64_t>(frame_shrink(line_width)),
              "the path is never narrower than minus the shrink");
        if (!holds)
            continue;
        const int64_t window_width = int64_t{monitor.width} * scale;
        const int64_t window_height = int64_t{monitor.height} * scale;
        // Bands on a grid of layout pixels too, as the Wayland frame lays them out.
        for (const int64_t grid : {1, 2, 4, 5, 8})
            for (const PixelRect &band :
                 frame_ring(path, line_width, scale, window_width, window_height, grid))
                check(band.x >= 0 && band.y >= 0 && band.width > 0 && band.height > 0 &&
                          band.x + band.width <= window_width &&
                          band.y + band.height <= window_height,
                      "every band of the ring lies within the window");
    }
}

// Each line as -f reads it: bounded, read consistently with the command line's own value
// rules, and shown on one printable line.
void check_line(const InputLine &line, const LogicalRect &monitor, int32_t scale)
{
    check(line.text.size() <= (line.too_long ? shown_of_long_line : longest_line),
          "a line never holds more than its bound");
    check(line.text.find('\n') == std::string::npos, "a line holds no newline");
    const std::string shown = shown_line(line);
    for (const char c : shown)
        check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f, "a shown line is printable");
    const AreaCommand anywhere = read_area_command(line, true);
    const AreaCommand on_x11 = read_area_command(line, false);
    check(on_x11.kind == anywhere.kind || (on_x11.kind == AreaCommand::Kind::bad &&
                                           (anywhere.area.left < 0 || anywhere.area.top < 0)),
          "only a negative position tells the two displays apart");
    if (anywhere.kind != AreaCommand::Kind::area)
        return;
    check(!line.too_long && line.text.find('\0') == std::string::npos,
          "no cut or NUL-holding line is an area");
    check(anywhere.area.width <= INT32_MAX && anywhere.area.height <= INT32_MAX,
          "a line's size fits in 31 bits");
    check_geometry(anywhere.area, monitor, scale);
}

// The bytes as standard input, in pieces of varying size, as reads would bring them.
void check_input(const uint8_t *data, size_t size, const LogicalRect &monitor, int32_t scale)
{
    LineCutter cutter;
    size_t piece = 1;
    for (size_t at = 0; at < size; at += piece, piece = piece * 3 % 17 + 1)
        cutter.add(reinterpret_cast<const char *>(data) + at, std::min(piece, size - at));
    cutter.finish();
    const std::deque<InputLine> lines = cutter.take();
    check(lines.size() <= LineCutter::waiting_lines, "waiting lines stay bounded");
    for (const InputLine &line : lines)
        check_line(line, monitor, scale);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    LogicalRect monitor;
    monitor.x = take_int(data, size);
    monitor.y = take_int(data, size);
    monitor.width = take_int(data, size);
    monitor.height = take_int(data, size);
    const int32_t scale = 1 + static_cast<int32_t>(static_cast<uint32_t>(take_int(data, size)) % 8);

    check_input(data, size, monitor, scale);

    std::vector<std::string> args{"areaframe"};
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\0') {
            args.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    args.push_back(current);
    for (size_t i = 1; i < args.size(); ++i)
        check_against_sscanf(args[i].c_str());

    std::vector<char *> argv;
    for (auto &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    optind = 0; // a full restart of getopt for every input
    opterr = 0;
    const CommandLine line = read_command_line(static_cast<int>(args.size()), argv.data());

    using Outcome = CommandLine::Outcome;
    if (line.outcome == Outcome::bad_position || line.outcome == Outcome::bad_size ||
        line.outcome == Outcome::bad_colour) {
        bool found = false;
        for (const char *arg : argv)
            found = found || (arg != nullptr && line.rejected >= arg &&
                              line.rejected <= arg + std::strlen(arg));
        check(found, "the rejected value points into the arguments");
    }
    for (const auto &[flag, set] :
         {std::pair{'w', line.end_with_input}, {'n', line.tell_states}, {'f', line.follow_input}}) {
        bool named = false;
        for (size_t i = 1; i < args.size(); ++i)
            named = named || args[i].find(flag) != std::string::npos;
        check(!set || named, "a caller option is set only where an argument names it");
    }
    if (line.outcome == Outcome::run) {
        check(line.area.has_value() || line.follow_input, "only -f runs without an area");
        check(!line.area || line.position != nullptr, "an area's position was given");
        check(line.colour.red >= 0 && line.colour.red <= 1 && line.colour.alpha == 1,
              "a colour read is an opaque one");
        if (line.area) {
            check(line.area->width <= INT32_MAX && line.area->height <= INT32_MAX,
                  "accepted sizes fit in 31 bits");
            check_geometry(*line.area, monitor, scale);
        }
    }
    return 0;
}
