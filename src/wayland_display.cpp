// The program's own Wayland client: one connection, dispatched from GLib's default main
// context, that lists the compositor's outputs as it tells of them (wl_output for the mode,
// scale and rotation, xdg-output for the place in the layout) and shows the frame on one
// of them through the layer shell.
#include "wayland_display.h"

#include <glib.h>
#include <poll.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "fractional-scale-v1-client-protocol.h"
#include "frame_pixels.h"
#include "layer_surface.h"
#include "messages.h"
#include "viewporter-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"
// The protocol names a parameter "namespace", which C++ reserves.
#define namespace name_space
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#undef namespace

namespace
{

using Clock = std::chrono::steady_clock;

// Not fatal: round_trip reports it once and goes on waiting.
constexpr Problem not_answering{"the Wayland compositor does not answer"};
// How long the compositor may take to answer at start before the user hears of it.
constexpr std::chrono::milliseconds answer_patience(3000);

// The end of the run when the connection fails, as when the X server goes away.
[[noreturn]] void end_with_connection_error(wl_display *display)
{
    const int error = wl_display_get_error(display);
    // EPROTO means that the compositor raised a protocol error, and only then are a code and an
    // interface there to be read. The interface can be null, hence the fallback name below.
    if (error == EPROTO) {
        const wl_interface *interface = nullptr;
        uint32_t id = 0;
        const uint32_t code = wl_display_get_protocol_error(display, &interface, &id);
        say("error: Wayland protocol error %u on %s", code,
            interface != nullptr ? interface->name : "an unknown interface");
    } else {
        // Where the display holds no error of its own, the message falls back to a broken pipe.
        say("error: lost the Wayland connection: %s", std::strerror(error != 0 ? error : EPIPE));
    }
    std::exit(1);
}

void check_connection(wl_display *display)
{
    // An error on a wl_display is permanent, so there is nothing to retry and the program ends.
    if (wl_display_get_error(display) != 0)
        end_with_connection_error(display);
}

// Until when the first answers may take before the user is told, and whether they have been.
struct Patience {
    // One Patience serves both round trips in open, so the time allowed covers them together, not
    // each.
    Clock::time_point deadline;
    // Once set, round_trip waits without a timeout and reports nothing more.
    bool told = false;
};

// Waits until the compositor has answered every request so far, dispatching its events.
void round_trip(wl_display *display, DisplayEvents &events, Patience &patience)
{
    bool answered = false;
    static const wl_callback_listener listener{
        [](void *data, wl_callback *, uint32_t) { *static_cast<bool *>(data) = true; }};
    // The compositor handles requests in order, so the answer to this sync shows that it has
    // handled all those before it and that their events have come.
    wl_callback *sync = wl_display_sync(display);
    wl_callback_add_listener(sync, &listener, &answered);
    while (!answered) {
        // Reading cannot be prepared while events are still queued. They are dispatched first, and
        // the loop condition is then tested again, as the awaited answer may be among them.
        if (wl_display_prepare_read(display) != 0) {
            if (wl_display_dispatch_pending(display) < 0)
                end_with_connection_error(display);
            continue;
        }
        pollfd descriptor{wl_display_get_fd(display), POLLIN, 0};
        // EAGAIN means that the socket is full and requests remain. Waiting for writability too
        // lets the loop flush the rest; otherwise both sides could wait for each other.
        if (wl_display_flush(display) < 0 && errno == EAGAIN)
            descriptor.events |= POLLOUT;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(patience.deadline - Clock::now());
        // A deadline passed by 200 ms leaves -200, which poll would take as waiting forever, so it
        // is raised to 0. Only after the user has been told is the endless wait wanted.
        const int timeout =
            patience.told ? -1 : static_cast<int>(std::max<int64_t>(left.count(), 0));
        const int ready = poll(&descriptor, 1, timeout);
        // A prepared read must end in either a read or a cancel. A timeout, an interrupted poll or
        // mere writability ends in the cancel, and the loop tries again.
        if (ready > 0 && (descriptor.revents & (POLLIN | POLLERR | POLLHUP)) != 0)
            wl_display_read_events(display);
        else
            wl_display_cancel_read(display);
        check_connection(display);
        // Only a timeout gives 0; an interrupted poll gives -1 and does not count as a missing
        // answer.
        if (ready == 0 && !patience.told) {
            patience.told = true;
            events.report(not_answering);
        }
        if (wl_display_dispatch_pending(display) < 0)
            end_with_connection_error(display);
    }
    // The listener points at a local variable, so the loop is left only once the answer is in or
    // by ending the program.
    wl_callback_destroy(sync);
}

// What the compositor says of an output; taken in whole on its done.
struct OutputState {
    // Zero means not told yet, which keeps the output out of monitors().
    int32_t mode_width = 0;
    int32_t mode_height = 0;
    int32_t transform = WL_OUTPUT_TRANSFORM_NORMAL;
    int32_t scale = 1;
    int32_t x = 0; // wl_output's position in the layout
    int32_t y = 0;
    LogicalRect layout{}; // xdg-output's
    // Lets take_in tell a real change from a done event that repeats what is known.
    bool operator==(const OutputState &other) const
    {
        return mode_width == other.mode_width && mode_height == other.mode_height &&
               transform == other.transform && scale == other.scale && x == other.x &&
               y == other.y && layout == other.layout;
    }
};

class WaylandDisplay;

// One output of the compositor. Its address is the data of its listeners, so it lives on the heap
// and must not move while its proxies exist.
struct Output {
    Output(WaylandDisplay &display, uint32_t name) : display(display), name(name) {}
    WaylandDisplay &display;
    uint32_t name; // the registry's
    wl_output *wl = nullptr;
    zxdg_output_v1 *xdg = nullptr;
    OutputState pending;
    OutputState current;
    uint32_t preferred_scale = 0; // in 120ths, for the frame's surfaces on it; 0 if not told

    // A quarter turn or three, flipped or not.
    bool rotated() const { return current.transform % 2 == 1; }
    LogicalRect layout() const
    {
        // With an xdg-output the layout is trusted to it alone, even while still empty; known() is
        // false until a size has arrived.
        if (xdg != nullptr)
            return current.layout;
        // Without xdg-output: the mode over the integer scale, from wl_output's position.
        const int32_t scale = std::max(current.scale, 1);
        const int32_t width = rotated() ? current.mode_height : current.mode_width;
        const int32_t height = rotated() ? current.mode_width : current.mode_height;
        return {current.x, current.y, width / scale, height / scale};
    }
    // Both the mode and the place must have a size, as scale() is worked out from the two when no
    // preference has been told.
    bool known() const
    {
        const LogicalRect place = layout();
        return current.mode_width > 0 && current.mode_height > 0 && place.width > 0 &&
               place.height > 0;
    }
    double scale() const
    {
        // In 120ths: 150 gives 1.25, and anything under 120 is raised to 1.
        if (preferred_scale > 0)
            return std::max(preferred_scale / 120.0, 1.0);
        const LogicalRect place = layout();
        return mode_scale(current.mode_width, current.mode_height, rotated(), place.width,
                          place.height);
    }
};

// Owns the connection and everything bound on it. Listeners write to the outputs and set
// monitors_changed, and after_dispatch passes the result on once a batch of events is through. The
// registry, the source and the scale callback hold its address, so it can be neither copied nor
// moved.
class WaylandDisplay final : public FrameSurface
{
public:
    // Takes over the display, which the destructor disconnects; events is only referred to and
    // must outlive this object.
    WaylandDisplay(wl_display *display, DisplayEvents &events) : display(display), events(events) {}
    ~WaylandDisplay() override;
    WaylandDisplay(const WaylandDisplay &) = delete;
    WaylandDisplay &operator=(const WaylandDisplay &) = delete;

    // Learns the globals and outputs; false where the compositor lacks what the frame needs.
    bool open();

    std::vector<Monitor> monitors() const override;
    bool takes_negative_positions() const override { return true; }
    void show(const Frame &frame, const Monitor &monitor) override;
    void hide() override;

    // Called for globals present at start and for those that appear later, such as a newly plugged
    // output.
    void add_global(uint32_t name, const char *interface, uint32_t version);
    void remove_global(uint32_t name);
    // Takes in what the output's wl_output or xdg-output, or both, have told since their
    // last done.
    void take_in(Output &output, bool from_wl_output, bool from_xdg_output);
    // After each batch of events: draws what they changed, then tells the overlay.
    void after_dispatch();
    uint32_t xdg_output_version() const { return xdg_manager_version; }

private:
    void watch_output(Output &output);
    void prefer_scale(wl_output *output, uint32_t scale);
    void attach_source();

    wl_display *display;
    DisplayEvents &events;
    wl_registry *registry = nullptr;
    SurfaceGlobals globals{};
    uint32_t layer_shell_version = 0;
    zxdg_output_manager_v1 *xdg_manager = nullptr;
    uint32_t xdg_manager_version = 0;
    std::vector<std::unique_ptr<Output>> outputs; // in the compositor's order
    // Null until both round trips in open are done, so handlers that can run during them check it
    // first.
    std::unique_ptr<LayerFrame> layer_frame;
    // Gathers the changes of a batch so that the overlay hears of them once, in after_dispatch.
    bool monitors_changed = false;
    // Null unless open succeeded; this object holds a reference of its own to it.
    GSource *source = nullptr;
};

// --- the outputs' events --------------------------------------------------------------

void on_geometry(void *data, wl_output *, int32_t x, int32_t y, int32_t, int32_t, int32_t,
                 const char *, const char *, int32_t transform)
{
    auto *output = static_cast<Output *>(data);
    output->pending.x = x;
    output->pending.y = y;
    output->pending.transform = transform;
}

void on_mode(void *data, wl_output *, uint32_t flags, int32_t width, int32_t height, int32_t)
{
    auto *output = static_cast<Output *>(data);
    // Modes that are merely available are ignored.
    if ((flags & WL_OUTPUT_MODE_CURRENT) == 0)
        return;
    output->pending.mode_width = width;
    output->pending.mode_height = height;
}

void on_output_done(void *data, wl_output *)
{
    auto *output = static_cast<Output *>(data);
    // Since xdg-output 3 its events too are taken in on wl_output's done.
    output->display.take_in(*output, true,
                            output->xdg != nullptr && output->display.xdg_output_version() >= 3);
}

void on_scale(void *data, wl_output *, int32_t factor)
{
    static_cast<Output *>(data)->pending.scale = factor;
}

// The output's name and description mean nothing to the frame.
void on_output_text(void *, wl_output *, const char *) {}

// The handlers are matched by position, so they must stay in the protocol's event order: geometry,
// mode, done, scale, name, description.
const wl_output_listener output_listener{on_geometry, on_mode,        on_output_done,
                                         on_scale,    on_output_text, on_output_text};

void on_logical_position(void *data, zxdg_output_v1 *, int32_t x, int32_t y)
{
    auto *output = static_cast<Output *>(data);
    output->pending.layout.x = x;
    output->pending.layout.y = y;
}

void on_logical_size(void *data, zxdg_output_v1 *, int32_t width, int32_t height)
{
    auto *output = static_cast<Output *>(data);
    output->pending.layout.width = width;
    output->pending.layout.height = height;
}

void on_xdg_done(void *data, zxdg_output_v1 *)
{
    auto *output = static_cast<Output *>(data);
    // Before version 3 the layout has a done of its own, which takes in the layout and leaves the
    // wl_output values alone.
    if (output->display.xdg_output_version() < 3)
        output->display.take_in(*output, false, true);
}

void on_xdg_text(void *, zxdg_output_v1 *, const char *) {}

// Also matched by position: logical position, logical size, done, name, description.
const zxdg_output_v1_listener xdg_output_listener{on_logical_position, on_logical_size, on_xdg_done,
                                                  on_xdg_text, on_xdg_text};

// --- the registry ---------------------------------------------------------------------

void on_global(void *data, wl_registry *, uint32_t name, const char *interface, uint32_t version)
{
    static_cast<WaylandDisplay *>(data)->add_global(name, interface, version);
}

void on_global_remove(void *data, wl_registry *, uint32_t name)
{
    static_cast<WaylandDisplay *>(data)->remove_global(name);
}

const wl_registry_listener registry_listener{on_global, on_global_remove};

// Binds at the lower of the two versions: 6 offered and 4 wanted gives 4, and 3 offered gives 3.
// Asking for more than is offered is a protocol error, and going above what is wanted could bring
// events that the listeners have no handler for.
template <typename Proxy>
Proxy *bind(wl_registry *registry, uint32_t name, const wl_interface &interface, uint32_t offered,
            uint32_t wanted)
{
    return static_cast<Proxy *>(
        wl_registry_bind(registry, name, &interface, std::min(offered, wanted)));
}

void WaylandDisplay::add_global(uint32_t name, const char *interface, uint32_t version)
{
    const auto is = [interface](const wl_interface &known) {
        return std::strcmp(interface, known.name) == 0;
    };
    // For every global but the outputs the first one offered is kept, and a second of the same
    // interface is ignored.
    if (is(wl_compositor_interface) && globals.compositor == nullptr) {
        globals.compositor =
            bind<wl_compositor>(registry, name, wl_compositor_interface, version, 4);
    } else if (is(wl_shm_interface) && globals.shm == nullptr) {
        globals.shm = bind<wl_shm>(registry, name, wl_shm_interface, version, 1);
    } else if (is(zwlr_layer_shell_v1_interface) && globals.layer_shell == nullptr) {
        // The version bound is remembered because the destructor needs it to know whether the
        // shell has a destroy request.
        layer_shell_version = std::min(version, 4u);
        globals.layer_shell =
            bind<zwlr_layer_shell_v1>(registry, name, zwlr_layer_shell_v1_interface, version, 4);
    } else if (is(wp_viewporter_interface) && globals.viewporter == nullptr) {
        globals.viewporter =
            bind<wp_viewporter>(registry, name, wp_viewporter_interface, version, 1);
    } else if (is(wp_fractional_scale_manager_v1_interface) &&
               globals.fractional_scale == nullptr) {
        globals.fractional_scale = bind<wp_fractional_scale_manager_v1>(
            registry, name, wp_fractional_scale_manager_v1_interface, version, 1);
    } else if (is(zxdg_output_manager_v1_interface) && xdg_manager == nullptr) {
        xdg_manager_version = std::min(version, 3u);
        xdg_manager = bind<zxdg_output_manager_v1>(registry, name, zxdg_output_manager_v1_interface,
                                                   version, 3);
        // The compositor may announce outputs before this manager, so those already bound get
        // their xdg-output now.
        for (const auto &output : outputs)
            watch_output(*output);
    } else if (is(wl_output_interface) && version >= WL_OUTPUT_DONE_SINCE_VERSION) {
        outputs.push_back(std::make_unique<Output>(*this, name));
        Output &output = *outputs.back();
        output.wl = bind<wl_output>(registry, name, wl_output_interface, version, 4);
        wl_output_add_listener(output.wl, &output_listener, &output);
        watch_output(output);
    }
}

// Asks for the output's place in the layout, where the compositor tells of it.
void WaylandDisplay::watch_output(Output &output)
{
    // Called from both sides, when an output is added and when the manager appears; whichever
    // comes second makes the xdg-output, and only once.
    if (xdg_manager == nullptr || output.xdg != nullptr)
        return;
    output.xdg = zxdg_output_manager_v1_get_xdg_output(xdg_manager, output.wl);
    zxdg_output_v1_add_listener(output.xdg, &xdg_output_listener, &output);
}

void destroy_output(Output &output)
{
    // The xdg-output depends on the wl_output and so goes before it.
    if (output.xdg != nullptr)
        zxdg_output_v1_destroy(output.xdg);
    if (wl_output_get_version(output.wl) >= WL_OUTPUT_RELEASE_SINCE_VERSION)
        wl_output_release(output.wl);
    else
        wl_output_destroy(output.wl);
}

void WaylandDisplay::remove_global(uint32_t name)
{
    for (auto at = outputs.begin(); at != outputs.end(); ++at) {
        Output &output = **at;
        if (output.name != name)
            continue;
        // The frame leaves this output while its wl_output still exists; after destroy_output the
        // pointer would be stale.
        if (layer_frame != nullptr && layer_frame->output() == output.wl)
            layer_frame->hide();
        destroy_output(output);
        outputs.erase(at);
        monitors_changed = true;
        if (layer_frame != nullptr)
            layer_frame->outputs_changed();
        // The reference and the iterator are both dead after the erase, so nothing may follow in
        // the loop. Names that belong to no output, as of other globals, fall through without
        // effect.
        return;
    }
}

void WaylandDisplay::take_in(Output &output, bool from_wl_output, bool from_xdg_output)
{
    const OutputState before = output.current;
    if (from_wl_output) {
        // The pending state is copied whole, but its layout may still await a done of its own, so
        // the current one is kept across the copy.
        const LogicalRect layout = output.current.layout;
        output.current = output.pending;
        output.current.layout = layout;
    }
    if (from_xdg_output)
        output.current.layout = output.pending.layout;
    // Without this, every repeated done would have the overlay told of a change.
    if (output.current == before)
        return;
    monitors_changed = true;
    if (layer_frame != nullptr)
        layer_frame->outputs_changed();
}

void WaylandDisplay::prefer_scale(wl_output *wl, uint32_t scale)
{
    for (const auto &output : outputs) {
        // A scale of 0 is ignored, which leaves the last preference in place.
        if (output->wl == wl && scale > 0 && output->preferred_scale != scale) {
            output->preferred_scale = scale;
            // The scale is part of what monitors() returns, so a new one is announced like any
            // other change to the outputs.
            monitors_changed = true;
        }
    }
}

// --- the connection as a main-loop source ----------------------------------------------

struct DisplaySource {
    // Must stay the first member: GLib allocates and hands around a GSource, and the functions
    // below cast it back to the whole struct.
    GSource source;
    wl_display *display;
    WaylandDisplay *owner;
    gpointer descriptor;
    int events;   // what the main context polls the descriptor for
    bool reading; // between wl_display_prepare_read and reading or cancelling
};

// Dispatches what has been read already, or flushes the requests and says what to wait for.
gboolean prepare_source(GSource *base, gint *timeout)
{
    auto *source = reinterpret_cast<DisplaySource *>(base);
    *timeout = -1;
    // The main context can prepare again without having checked this source in between. The
    // earlier read is then still open, and preparing a second one would leave one never ended.
    if (source->reading)
        return FALSE;
    // Events are already queued, so the source is ready at once and dispatch_source runs without
    // waiting on the descriptor.
    if (wl_display_prepare_read(source->display) != 0)
        return TRUE;
    source->reading = true;
    int wanted = G_IO_IN | G_IO_ERR | G_IO_HUP;
    // Once a later flush gets everything out, wanted lacks this flag again and the change below
    // drops it, so the loop does not spin on a writable socket.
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
    auto *source = reinterpret_cast<DisplaySource *>(base);
    if (!source->reading)
        return FALSE;
    // Cleared before the branch, as the cancel and the read below both end the prepared read;
    // otherwise finalize_source would cancel it again.
    source->reading = false;
    const GIOCondition ready = g_source_query_unix_fd(base, source->descriptor);
    // Only writability, or nothing, was signalled. There is nothing to read, and the next
    // prepare_source flushes the remaining requests.
    if ((ready & (G_IO_IN | G_IO_ERR | G_IO_HUP)) == 0) {
        wl_display_cancel_read(source->display);
        return FALSE;
    }
    // This only reads events into the queue; their handlers run in dispatch_source, which
    // returning TRUE brings about.
    wl_display_read_events(source->display);
    check_connection(source->display);
    return TRUE;
}

gboolean dispatch_source(GSource *base, GSourceFunc, gpointer)
{
    auto *source = reinterpret_cast<DisplaySource *>(base);
    if (wl_display_dispatch_pending(source->display) < 0)
        end_with_connection_error(source->display);
    // Runs after the whole queue is dispatched, so several events lead to one round of drawing.
    // The flush then sends the resulting requests without waiting for the next prepare; what does
    // not fit is left to it.
    source->owner->after_dispatch();
    wl_display_flush(source->display);
    return G_SOURCE_CONTINUE;
}

// Called by GLib when the last reference goes. A read may still be prepared then, and cancelling
// it needs an open display, so the source has to go before the disconnect.
void finalize_source(GSource *base)
{
    auto *source = reinterpret_cast<DisplaySource *>(base);
    if (source->reading)
        wl_display_cancel_read(source->display);
}

GSourceFuncs source_funcs{prepare_source,  check_source, dispatch_source,
                          finalize_source, nullptr,      nullptr};

void WaylandDisplay::attach_source()
{
    // GLib allocates the larger struct but runs no constructor, so each added field is set by hand
    // below.
    source = g_source_new(&source_funcs, sizeof(DisplaySource));
    auto *display_source = reinterpret_cast<DisplaySource *>(source);
    display_source->display = display;
    display_source->owner = this;
    display_source->reading = false;
    // Has to match the condition given to g_source_add_unix_fd, since prepare_source compares
    // against it to decide whether to modify the poll.
    display_source->events = G_IO_IN | G_IO_ERR | G_IO_HUP;
    display_source->descriptor = g_source_add_unix_fd(
        source, wl_display_get_fd(display), static_cast<GIOCondition>(display_source->events));
    // Null stands for the default main context, which takes a reference of its own besides the one
    // kept in source.
    g_source_attach(source, nullptr);
}

void WaylandDisplay::after_dispatch()
{
    // No null check is needed, as open makes layer_frame before it attaches the source that leads
    // here.
    layer_frame->draw_changes();
    if (monitors_changed) {
        // Cleared before the call, so a change noted while the overlay reacts is kept for the next
        // batch.
        monitors_changed = false;
        events.monitors_changed();
    }
}

// --- the frame surface ----------------------------------------------------------------

bool WaylandDisplay::open()
{
    registry = wl_display_get_registry(display);
    // The globals arrive as events during the first round trip and reach add_global through this
    // listener.
    wl_registry_add_listener(registry, &registry_listener, this);
    Patience patience{Clock::now() + answer_patience};
    round_trip(display, events, patience);
    // These three are required. Viewporter, fractional scale and xdg-output may be missing, and
    // their pointers then stay null.
    if (globals.compositor == nullptr || globals.shm == nullptr || globals.layer_shell == nullptr)
        return false;
    globals.display = display;
    // The outputs bound in the first round trip tell of themselves in the second.
    round_trip(display, events, patience);
    layer_frame =
        std::make_unique<LayerFrame>(globals, events, [this](wl_output *output, uint32_t scale) {
            prefer_scale(output, scale);
        });
    monitors_changed = false; // the overlay chooses a monitor once this returns
    // Attached last, so that the main loop cannot dispatch into a half-built object.
    attach_source();
    return true;
}

// Takes things down in reverse order of dependence: the source, the frame, the outputs, the
// globals, then the connection. Each step tests for null, as this also runs when open has returned
// false partway.
WaylandDisplay::~WaylandDisplay()
{
    if (source != nullptr) {
        g_source_destroy(source);
        g_source_unref(source);
    }
    layer_frame.reset();
    for (const auto &output : outputs)
        destroy_output(*output);
    if (xdg_manager != nullptr)
        zxdg_output_manager_v1_destroy(xdg_manager);
    if (globals.fractional_scale != nullptr)
        wp_fractional_scale_manager_v1_destroy(globals.fractional_scale);
    if (globals.viewporter != nullptr)
        wp_viewporter_destroy(globals.viewporter);
    if (globals.layer_shell != nullptr) {
        // Older versions have no destroy request, so only the client's proxy is freed.
        if (layer_shell_version >= ZWLR_LAYER_SHELL_V1_DESTROY_SINCE_VERSION)
            zwlr_layer_shell_v1_destroy(globals.layer_shell);
        else
            wl_proxy_destroy(reinterpret_cast<wl_proxy *>(globals.layer_shell));
    }
    if (globals.shm != nullptr)
        wl_shm_destroy(globals.shm);
    if (globals.compositor != nullptr)
        wl_compositor_destroy(globals.compositor);
    if (registry != nullptr)
        wl_registry_destroy(registry);
    // Disconnecting does not send what is still buffered, so the destroy requests above are
    // flushed first.
    wl_display_flush(display);
    wl_display_disconnect(display);
}

// Outputs that have not told enough are left out. The registry name serves as the monitor's id, by
// which show finds the output again.
std::vector<Monitor> WaylandDisplay::monitors() const
{
    std::vector<Monitor> known;
    for (const auto &output : outputs)
        if (output->known())
            known.push_back({output->layout(), 1, output->scale(), output->name});
    return known;
}

void WaylandDisplay::show(const Frame &frame, const Monitor &monitor)
{
    for (const auto &output : outputs) {
        // The output may have gone or lost its size since the caller got its list. The frame is
        // then hidden, and otherwise the place and scale are taken from the output as it is now,
        // not from the monitor passed in.
        if (output->name == monitor.id && output->known()) {
            layer_frame->show(frame, {output->wl, output->layout(), output->scale(),
                                      std::max(output->current.scale, 1)});
            return;
        }
    }
    layer_frame->hide();
}

void WaylandDisplay::hide()
{
    // Valid only after open has succeeded, since layer_frame is null before that.
    layer_frame->hide();
}

} // namespace

std::unique_ptr<FrameSurface> open_wayland(DisplayEvents &events)
{
    // libwayland would write its own line on a protocol error; the program writes one of
    // its own as it ends.
    wl_log_set_handler_client([](const char *, va_list) {});
    // Null makes libwayland choose the compositor from the environment.
    wl_display *display = wl_display_connect(nullptr);
    if (display == nullptr)
        return nullptr;
    // From here the object owns the connection, so the early return below also disconnects it.
    auto wayland = std::make_unique<WaylandDisplay>(display, events);
    if (!wayland->open())
        return nullptr;
    return wayland;
}
