// What passes between the program and whoever started it, beside the frame itself: a line
// on standard output each time the frame comes or goes (-n), a service manager's readiness
// notification, the lines that move or hide the frame (-f), and the end of the run once
// standard input ends (-w).
#pragma once

#include <glib.h>

#include <string>
#include <thread>

#include "caller_lines.h"

// Lines for standard output, written only when it takes them at once: a full pipe or a
// stopped terminal never holds up the frame, and a pipe nobody reads any more never ends
// the run. What cannot be written yet waits, in order, for standard output to take it.
class StateLines
{
public:
    StateLines() = default;
    ~StateLines();

    StateLines(const StateLines &) = delete;
    StateLines &operator=(const StateLines &) = delete;

    void add(const char *line);

private:
    void write_what_fits();

    std::string pending;
    guint watch = 0; // the source that waits for standard output to take more
};

// What the caller's lines ask of the frame under -f: each complete line as it is read,
// then, once all that standard input holds for now has been read, the end of that batch.
class CallerCommands
{
public:
    virtual void take_line(const InputLine &line) = 0;
    virtual void lines_read() = 0;

protected:
    ~CallerCommands() = default;
};

// Told by the overlay when the frame reaches the screen and leaves it, as the caller asked
// on the command line; with -f, hands it the lines of standard input; and with -w, ends the
// overlay's main loop when standard input ends.
class CallerChannel
{
public:
    CallerChannel(bool tell_states, bool end_with_input, bool follow_input);
    ~CallerChannel();

    CallerChannel(const CallerChannel &) = delete;
    CallerChannel &operator=(const CallerChannel &) = delete;

    // With -w, watches standard input from a thread of its own until watch_input takes over,
    // and ends the process with status 0 at its end: opening the display may block for as
    // long as a server or compositor does not answer, and no main loop runs meanwhile. With
    // -f what it reads is kept for the main loop. The thread only ever reads standard input
    // and exits; nothing else of the program is touched from it.
    void watch_input_while_starting();
    // The frame's pixels have reached the screen; called again on every repaint.
    void frame_shown();
    // The frame is about to move: its next arrival on the screen is news again.
    void frame_moved();
    // The frame has been taken off the screen.
    void frame_hidden();
    // From now on in `loop`: with -f, hands each line to `commands` (the lines read while
    // starting first); with -w, quits `loop` once standard input reaches its end, hangs up
    // or fails. Without either, standard input is never read.
    void watch_input(GMainLoop *loop, CallerCommands &commands);
    // Whether the run ends because standard input did.
    bool input_ended() const { return ended; }

private:
    enum class State { unknown, shown, hidden };

    void stop_start_watch();
    bool look_at_input_while_starting(int timeout);
    bool take_input(bool hung_up);
    void hand_over_lines();
    void input_over();

    const bool tell_states;
    const bool end_with_input;
    const bool follow_input;
    State state = State::unknown;
    bool moved = false; // the shown frame is moving: its arrival is said again
    bool ready_sent = false;
    StateLines lines;
    LineCutter cutter; // -f's lines, read by the start's thread, then by the main loop
    CallerCommands *commands = nullptr;
    std::thread start_watch;
    int stop_start_watch_fds[2] = {-1, -1}; // a pipe that tells the start's thread to stop
    GMainLoop *loop = nullptr;
    guint input_watch = 0;
    bool ended = false;
};
