// The connection to the Wayland compositor: its round trips at start, its source in GLib's
// main loop, and the end of the run when it fails.
#include "wayland_connection.h"

#include <poll.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "messages.h"

namespace
{

using Clock = std::chrono::steady_clock;

constexpr Problem not_answering{"the Wayland compositor does not answer"};
// How long the compositor may take to answer at start before the user hears of it.
constexpr std::chrono::milliseconds answer_patience(3000);

void check_connection(wl_display *display)
{
    if (wl_display_get_error(display) != 0)
        end_with_connection_error(display);
}

// The connection as a main-loop source: GLib polls its descriptor, and libwayland's
// prepare-read protocol keeps another reader of the same connection from being starved.
struct DisplaySource {
    GSource source;
    wl_display *display;
    const std::function<void()> *after_dispatch; // the connection's own
    gpointer descriptor;
    int events;   // what the main context polls the descriptor for
    bool reading; // between wl_display_prepare_read and reading or cancelling
};

DisplaySource *display_source(GSource *base)
{
    return reinterpret_cast<DisplaySource *>(base);
}

// Dispatches what has been read already, or flushes the requests and says what to wait for.
gboolean prepare_source(GSource *base, gint *timeout)
{
    DisplaySource *source = display_source(base);
    *timeout = -1;
    if (source->reading)
        return FALSE;
    if (wl_display_prepare_read(source->display) != 0)
        return TRUE;
    source->reading = true;
    int wanted = G_IO_IN | G_IO_ERR | G_IO_HUP;
    if (wl_display_flush(source->display) < 0 && errno == EAGAIN)
        wanted |= G_IO_OUT; // the rest once the compositor has read some
    // A change wakes the main context up, so it is made only when there is one.
    if (wanted != source->events) {
        source->events = wanted;
        g_source_modify_unix_fd(base, source->descriptor, static_cast<GIOCondition>(wanted));
    }
    return FALSE;
}

gboolean check_source(GSource *base)
{
    DisplaySource *source = display_source(base);
    if (!source->reading)
        return FALSE;
    source->reading = false;
    const GIOCondition ready = g_source_query_unix_fd(base, source->descriptor);
    if ((ready & (G_IO_IN | G_IO_ERR | G_IO_HUP)) == 0) {
        wl_display_cancel_read(source->display);
        return FALSE;
    }
    wl_display_read_events(source->display);
    check_connection(source->display);
    return TRUE;
}

gboolean dispatch_source(GSource *base, GSourceFunc, gpointer)
{
    DisplaySource *source = display_source(base);
    if (wl_display_dispatch_pending(source->display) < 0)
        end_with_connection_error(source->display);
    (*source->after_dispatch)();
    wl_display_flush(source->display);
    return G_SOURCE_CONTINUE;
}

void finalize_source(GSource *base)
{
    DisplaySource *source = display_source(base);
    if (source->reading)
        wl_display_cancel_read(source->display);
}

const GSourceFuncs source_funcs{
    .prepare = prepare_source,
    .check = check_source,
    .dispatch = dispatch_source,
    .finalize = finalize_source,
    .closure_callback = nullptr,
    .closure_marshal = nullptr,
};

// Reads the compositor's next events, or waits for them until `timeout` (milliseconds, -1
// for ever); whether the wait ran out first.
bool read_or_time_out(wl_display *display, int timeout)
{
    pollfd descriptor{wl_display_get_fd(display), POLLIN, 0};
    if (wl_display_flush(display) < 0 && errno == EAGAIN)
        descriptor.events |= POLLOUT;
    const int ready = poll(&descriptor, 1, timeout);
    if (ready > 0 && (descriptor.revents & (POLLIN | POLLERR | POLLHUP)) != 0)
        wl_display_read_events(display);
    else
        wl_display_cancel_read(display);
    check_connection(display);
    return ready == 0;
}

} // namespace

void end_with_connection_error(wl_display *display)
{
    const int error = wl_display_get_error(display);
    if (error == EPROTO) {
        const wl_interface *interface = nullptr;
        uint32_t id = 0;
        const uint32_t code = wl_display_get_protocol_error(display, &interface, &id);
        say("error: Wayland protocol error %u on %s", code,
            interface != nullptr ? interface->name : "an unknown interface");
    } else {
        say("error: lost the Wayland connection: %s", std::strerror(error != 0 ? error : EPIPE));
    }
    std::exit(1);
}

WaylandConnection::WaylandConnection(wl_display *display, DisplayEvents &events)
    : display_(display), events(events), patience_ends(Clock::now() + answer_patience)
{
}

WaylandConnection::~WaylandConnection()
{
    detach();
    wl_display_flush(display_);
    wl_display_disconnect(display_);
}

void WaylandConnection::round_trip()
{
    bool answered = false;
    static const wl_callback_listener listener{
        .done = [](void *data, wl_callback *, uint32_t) { *static_cast<bool *>(data) = true; },
    };
    wl_callback *sync = wl_display_sync(display_);
    wl_callback_add_listener(sync, &listener, &answered);
    while (!answered) {
        if (wl_display_prepare_read(display_) != 0) {
            if (wl_display_dispatch_pending(display_) < 0)
                end_with_connection_error(display_);
            continue;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(patience_ends - Clock::now());
        const int timeout =
            told_not_answering ? -1 : static_cast<int>(std::max<int64_t>(left.count(), 0));
        if (read_or_time_out(display_, timeout) && !told_not_answering) {
            told_not_answering = true;
            events.report(not_answering);
        }
        if (wl_display_dispatch_pending(display_) < 0)
            end_with_connection_error(display_);
    }
    wl_callback_destroy(sync);
}

void WaylandConnection::attach(std::function<void()> after_dispatch)
{
    // GLib takes the functions through a pointer that is not const, and never writes them.
    source = g_source_new(const_cast<GSourceFuncs *>(&source_funcs), sizeof(DisplaySource));
    DisplaySource *attached = display_source(source);
    attached->display = display_;
    after_dispatch_ = std::move(after_dispatch);
    attached->after_dispatch = &after_dispatch_;
    attached->reading = false;
    attached->events = G_IO_IN | G_IO_ERR | G_IO_HUP;
    attached->descriptor = g_source_add_unix_fd(source, wl_display_get_fd(display_),
                                                static_cast<GIOCondition>(attached->events));
    g_source_attach(source, nullptr);
}

void WaylandConnection::detach()
{
    if (source == nullptr)
        return;
    g_source_destroy(source);
    g_source_unref(source);
    source = nullptr;
}
