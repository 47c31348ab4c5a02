// The X11 way onto the screen: GDK's default display, every monitor the server reports
// through RandR, and the frame's band windows, shown whether a compositor blends them or
// not.
#include "x11_display.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <cstdlib>
#include <initializer_list>
#include <memory>

#include "messages.h"
#include "x11_frame.h"
#include "x11_monitors.h"

namespace
{

constexpr Problem no_alpha{"alpha not supported"};

class X11Display final : public FrameSurface
{
public:
    explicit X11Display(DisplayEvents &events);
    ~X11Display() override;

    X11Display(const X11Display &) = delete;
    X11Display &operator=(const X11Display &) = delete;

    std::vector<Monitor> monitors() const override
    {
        return x11_monitors(screen, has_randr_monitors);
    }
    bool takes_negative_positions() const override { return false; }
    void show(const Frame &frame, const Monitor &monitor) override;
    void hide() override;

    // Tells the overlay of a change of the server's monitors that GDK may not report.
    void notice(const XEvent &event);

private:
    DisplayEvents &events;
    GdkScreen *screen;
    Display *xdisplay;
    Window root;
    int randr_event_base = 0;
    bool has_randr_monitors = false;
    std::unique_ptr<X11Frame> frame;
};

void on_screen_changed(GdkScreen *, gpointer events)
{
    static_cast<DisplayEvents *>(events)->monitors_changed();
}

void on_monitor_changed(GdkDisplay *, GdkMonitor *, gpointer events)
{
    static_cast<DisplayEvents *>(events)->monitors_changed();
}

GdkFilterReturn watch_layout(GdkXEvent *xevent, GdkEvent *, gpointer display)
{
    static_cast<X11Display *>(display)->notice(*static_cast<XEvent *>(xevent));
    return GDK_FILTER_CONTINUE;
}

X11Display::X11Display(DisplayEvents &events)
    : events(events), screen(gdk_screen_get_default()),
      xdisplay(gdk_x11_display_get_xdisplay(gdk_screen_get_display(screen))),
      root(gdk_x11_window_get_xid(gdk_screen_get_root_window(screen)))
{
    for (const char *change : {"monitors-changed", "size-changed", "composited-changed"})
        g_signal_connect(screen, change, G_CALLBACK(on_screen_changed), &events);
    for (const char *change : {"monitor-added", "monitor-removed"})
        g_signal_connect(gdk_display_get_default(), change, G_CALLBACK(on_monitor_changed),
                         &events);
    has_randr_monitors = server_lists_monitors(xdisplay, randr_event_base);
    // GDK has the root's structure and RandR's screen changes selected already; it skips
    // monitors without an output, and with them their changes, which arrive only as a
    // configuration of the root.
    gdk_window_add_filter(nullptr, watch_layout, this);
}

X11Display::~X11Display()
{
    frame.reset();
    gdk_window_remove_filter(nullptr, watch_layout, this);
    g_signal_handlers_disconnect_by_data(screen, &events);
    g_signal_handlers_disconnect_by_data(gdk_display_get_default(), &events);
}

void X11Display::notice(const XEvent &event)
{
    const bool screen_changed =
        has_randr_monitors && event.type == randr_event_base + RRScreenChangeNotify;
    const bool root_configured = event.type == ConfigureNotify && event.xconfigure.window == root;
    if (screen_changed || root_configured)
        events.monitors_changed();
}

// The bands go where the monitor's geometry says: on X11 that is all there is to it.
void X11Display::show(const Frame &shown, const Monitor &monitor)
{
    if (frame == nullptr) {
        GdkVisual *visual = gdk_screen_get_rgba_visual(screen);
        if (visual == nullptr) {
            events.report(no_alpha);
            return;
        }
        // Each band is shaped to the stroke's ring, so it shows nothing else of itself and
        // is right on a screen without a compositor too; one that comes later blends it.
        frame = std::make_unique<X11Frame>(visual, events);
    }
    frame->show(shown, monitor);
}

void X11Display::hide()
{
    if (frame != nullptr)
        frame->hide();
}

// GDK reads GDK_SCALE as atol does and takes 0 for 1, but draws at any other value: a
// scale below 1 would have pixman asked for rectangles of negative size. It is taken as 1.
void keep_scale_above_zero()
{
    const char *scale = g_getenv("GDK_SCALE");
    if (scale != nullptr && std::atol(scale) < 1)
        g_setenv("GDK_SCALE", "1", TRUE);
}

} // namespace

extern "C" __attribute__((visibility("default"))) FrameSurface *
areaframe_open_x11(const char *name, DisplayEvents *events)
{
    program_name = name;
    // The overlay never draws with OpenGL, yet the first GDK client of an X server would
    // load the system's GL driver just to rank the visuals: tens of megabytes and
    // milliseconds before the frame shows. A GDK_GL setting of the user's own is kept.
    g_setenv("GDK_GL", "disable", FALSE);
    keep_scale_above_zero();
    gdk_set_allowed_backends("x11");
    // The frame takes no input, so GDK need not set up the input devices: a third of the
    // round trips before the frame shows.
    gdk_disable_multidevice();
    // GDK sees none of the program's arguments and opens the display from the environment.
    if (!gdk_init_check(nullptr, nullptr))
        return nullptr;
    return new X11Display(*events);
}
