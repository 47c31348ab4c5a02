// The program's name, and the one way its messages reach standard error.
#pragma once

// Names the program in every message; set by main (and given to the X11 module) before
// anything is written.
extern const char *program_name;

// Writes one line to standard error: the program's name, a colon and a blank, the message
// and a newline. A standard error that cannot take it now (a full pipe nobody reads), or
// never will (closed, a reader gone), loses the line and nothing else.
void say(const char *format, ...) __attribute__((format(printf, 1, 2)));
