// Reading the command line's values, apart from the rest of the program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "area.h"

// Reads "<first>x<second>" as two decimal integers, each 0 or more and within 32 bits.
// The rules are those of sscanf's "%dx%d": white space before each number is skipped,
// each may carry a sign, the x must follow the first number at once, and whatever
// follows the second number is ignored. On failure the outputs are left as they were.
bool read_pair(const char *text, int32_t &first, int32_t &second);

// As read_pair, but either number may be negative (down to INT32_MIN), and any one of
// `separators` may join them. On success `text` is left just after the second number.
bool read_signed_pair(const char *&text, const char *separators, int32_t &first, int32_t &second);

// Reads a colour as "RRGGBB" or "#RRGGBB": six hexadecimal digits of either case and
// nothing else. The colour is opaque. On failure `colour` is left as it was.
bool read_colour(const char *text, Rgba &colour);

// The stroke's colour unless -c names another: (204,0,0).
constexpr Rgba default_colour{0.8, 0.0, 0.0, 1.0};

// An option passed over: one the program does not know, or one given without its value.
struct OptionComplaint {
    enum class Kind { unknown_option, missing_value };
    Kind kind;
    char option;
};

// What the command line asks for. Reading stops at -h or at the first rejected value,
// as the program ends there.
struct CommandLine {
    enum class Outcome { run, usage, bad_position, bad_size, bad_colour, missing_options };
    Outcome outcome;
    // The area to frame once the run starts: always there without -f, and with -f where
    // -p and -s were given.
    std::optional<Rect> area;
    const char *rejected; // the rejected -p, -s or -c argument, exactly as given
    const char *position; // the accepted -p argument, exactly as given, for later messages
    Rgba colour;          // -c
    bool end_with_input;  // -w: the run ends when standard input does
    bool tell_states;     // -n: "shown" and "hidden" lines on standard output
    bool follow_input;    // -f: each line of standard input moves or hides the frame
    // The options passed over before reading stopped, in the order given.
    std::vector<OptionComplaint> complaints;
};

// Reads -p, -s, -c, -f, -w, -n and -h with getopt, silenced: unknown options and options
// without their value are passed over and listed in `complaints`, for the program to say
// under its own name. Operands are ignored. A position may be negative here: whether the
// display takes it is known only once it is open.
CommandLine read_command_line(int argc, char **argv);

// The name messages give the program: the last path component of argv[0] (POSIX
// basename), or "areaframe" when the argument vector is empty. `storage` keeps the
// characters alive, so it must outlive every use of the result.
const char *name_from_argv0(const char *argv0, std::string &storage);
