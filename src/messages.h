// The program's name, and the one way its messages reach standard error.
#pragma once

// Names the program in every message; set by main (and given to the X11 module) before
// anything is written.
extern const char *program_name;

// Writes one line to standard error: the program's name, a colon and a blank, the message
// and a newline. It never waits for standard error: one that cannot take the whole line now
// (a full pipe, terminal or socket nobody reads) takes what fits, and the next line that
// gets through is begun on a line of its own; one that never will (closed, a reader
// gone) loses the line and nothing else.
void say(const char *format, ...) __attribute__((format(printf, 1, 2)));
