// What passes between the program and whoever started it, beside the frame itself: a line
// on standard output each time the frame comes or goes (-n), a service manager's readiness
// notification, and the end of the run once standard input ends (-w).
#pragma once

#include <glib.h>

#include <string>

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

// Told by the overlay when the frame reaches the screen and leaves it, as the caller asked
// on the command line; and, with -w, ends the overlay's main loop when standard input ends.
class CallerChannel
{
public:
    CallerChannel(bool tell_states, bool end_with_input);
    ~CallerChannel();

    CallerChannel(const CallerChannel &) = delete;
    CallerChannel &operator=(const CallerChannel &) = delete;

    // The frame's pixels have reached the screen; called again on every repaint.
    void frame_shown();
    // The frame has been taken off the screen.
    void frame_hidden();
    // With -w, quits `loop` once standard input reaches its end, hangs up or fails.
    void watch_input(GMainLoop *loop);
    // Whether the run ends because standard input did.
    bool input_ended() const { return ended; }

private:
    enum class State { unknown, shown, hidden };

    const bool tell_states;
    const bool end_with_input;
    State state = State::unknown;
    bool ready_sent = false;
    StateLines lines;
    GMainLoop *loop = nullptr;
    guint input_watch = 0;
    bool ended = false;
};
