// The program's one connection to the Wayland compositor: the round trips that wait for its
// first answers (telling the user once if it takes too long), its dispatch from GLib's default
// main context, and the end of the run when the connection fails.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>

#include "frame_surface.h"

struct wl_display;

// Ends the run with the connection's error: a protocol error or the connection lost.
[[noreturn]] void end_with_connection_error(wl_display *display);

class WaylandConnection
{
public:
    // Takes over `display`, which it disconnects when destroyed; `events` hears of a
    // compositor that keeps the program waiting.
    WaylandConnection(wl_display *display, DisplayEvents &events);
    ~WaylandConnection();
    WaylandConnection(const WaylandConnection &) = delete;
    WaylandConnection &operator=(const WaylandConnection &) = delete;

    wl_display *display() const { return display_; }
    // Waits until the compositor has answered every request so far, dispatching its events.
    void round_trip();
    // From now on the main loop reads and dispatches the compositor's events, calling
    // `after_dispatch` after each batch of them.
    void attach(std::function<void()> after_dispatch);
    // Stops that, before what it dispatches to goes away.
    void detach();

private:
    wl_display *display_;
    DisplayEvents &events;
    // Until when the first answers may take before the user is told, and whether they have been.
    std::chrono::steady_clock::time_point patience_ends;
    bool told_not_answering = false;
    GSource *source = nullptr;
    std::function<void()> after_dispatch_;
};
