// Reading the command line's values, apart from the rest of the program.
#pragma once

#include <cstdint>
#include <string>

#include "area.h"

// Reads "<first>x<second>" as two decimal integers, each 0 or more and within 32 bits.
// The rules are those of sscanf's "%dx%d": white space before each number is skipped,
// each may carry a sign, the x must follow the first number at once, and whatever
// follows the second number is ignored. On failure the outputs are left as they were.
bool read_pair(const char *text, int32_t &first, int32_t &second);

// What the command line asks for. Reading stops at -h or at the first rejected value,
// as the program ends there.
struct CommandLine {
    enum class Outcome { run, usage, bad_position, bad_size, missing_options };
    Outcome outcome;
    Rect area;            // complete when the outcome is run
    const char *rejected; // the rejected -p or -s argument, exactly as given
    bool end_with_input;  // -w: the run ends when standard input does
    bool tell_states;     // -n: "shown" and "hidden" lines on standard output
};

// Reads -p, -s, -w, -n and -h with getopt, which reports unknown options and missing
// arguments itself; those are passed over. Operands are ignored.
CommandLine read_command_line(int argc, char **argv);

// The name messages give the program: the last path component of argv[0] (POSIX
// basename), or "areaframe" when the argument vector is empty. `storage` keeps the
// characters alive, so it must outlive every use of the result.
const char *name_from_argv0(const char *argv0, std::string &storage);
