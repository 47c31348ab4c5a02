// The lines a caller writes to standard input under -f: cut into lines of a bounded
// length, read as commands to move or hide the frame, and shown in a message when they are
// not one. Pure, so that every rule is tested without a display.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

#include "area.h"

// The longest line read as a command, without its line ending (a newline, or a carriage
// return and a newline). A longer one is a single bad line, of which only the first
// shown_of_long_line bytes are kept.
constexpr size_t longest_line = 4096;
constexpr size_t shown_of_long_line = 64;

// A line as it came, without its newline (a carriage return before it is kept); cut short
// where it was longer than longest_line.
struct InputLine {
    std::string text;
    bool too_long = false;
};

// Cuts bytes as they come into lines. Its memory stays bounded whatever comes: the line
// being read holds at most longest_line bytes, and of the complete lines not yet taken only
// the last waiting_lines are kept (the older are dropped).
class LineCutter
{
public:
    static constexpr size_t waiting_lines = 4096;

    void add(const char *bytes, size_t count);
    // The input has ended: a last line without its newline is complete now.
    void finish();
    // The complete lines since the last take, oldest first.
    std::deque<InputLine> take();

private:
    void end_line();
    void cut_current();

    InputLine current;
    bool started = false; // whether `current` has any byte, even one dropped
    std::deque<InputLine> complete;
};

// What a line asks for.
struct AreaCommand {
    enum class Kind { area, hide, bad };
    Kind kind;
    Rect area; // for an area
};

// Reads one line: "LEFTxTOP WIDTHxHEIGHT" or, as slurp prints it, "LEFT,TOP WIDTHxHEIGHT",
// each pair by the rules of -p and -s (white space before a number skipped, text after the
// size ignored) with blanks between them; or "hide", blanks around it allowed. A negative
// left or top is an area only where the display takes one (`negative_positions`). Anything
// else, a NUL byte included, is bad, as is a line cut short.
AreaCommand read_area_command(const InputLine &line, bool negative_positions);

// The line as a message shows it, always on one line: control characters (a NUL, a
// carriage return, a tab, ...) and the backslash written as \xNN, every other byte as it
// came; a line cut short as its first shown_of_long_line bytes and "...".
std::string shown_line(const InputLine &line);
