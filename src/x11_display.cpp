// The X11 way onto the screen: GDK's default display, every monitor the server reports
// through RandR, and the frame's window, shown whether a compositor blends it or not.
//
// The screen and monitor queries used here are GDK 3's older API, which still does
// exactly what the overlay needs without GTK.
#define GDK_DISABLE_DEPRECATION_WARNINGS

#include "x11_display.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <cstring>
#include <initializer_list>
#include <memory>

#include "messages.h"
#include "x11_window.h"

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

    std::vector<Monitor> monitors() const override;
    bool takes_negative_positions() const override { return false; }
    void show(const Frame &frame, const Monitor &monitor) override;
    void hide() override;

    // Tells the overlay of a change of the server's monitors that GDK may not report.
    void notice(const XEvent &event);

private:
    std::vector<Monitor> randr_monitors() const;
    std::vector<Monitor> gdk_monitors() const;

    DisplayEvents &events;
    GdkScreen *screen;
    Display *xdisplay;
    Window root;
    int randr_event_base = 0;
    bool has_randr_monitors = false;
    std::unique_ptr<X11Window> window;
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

// RandR 1.5 lists the monitors clients define as well as those of the outputs, in the
// order a GDK client that starts now would see them: the primary first.
bool server_lists_monitors(Display *xdisplay, int &event_base)
{
    int error_base = 0;
    int major = 0;
    int minor = 0;
    return XRRQueryExtension(xdisplay, &event_base, &error_base) &&
           XRRQueryVersion(xdisplay, &major, &minor) && (major > 1 || (major == 1 && minor >= 5));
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
    window.reset();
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

// Which of the server's monitors GDK would list: those whose first output is known and
// connected. None where a driver without RandR 1.2 names its output "default", as GDK
// then ignores RandR.
std::vector<bool> listed_by_gdk(Display *xdisplay, Window root, const XRRMonitorInfo *monitors,
                                int count)
{
    std::vector<bool> listed(static_cast<size_t>(count), false);
    XRRScreenResources *resources = XRRGetScreenResourcesCurrent(xdisplay, root);
    if (resources == nullptr)
        return {};
    bool compat = false;
    GdkDisplay *gdk_display = gdk_x11_lookup_xdisplay(xdisplay);
    for (int i = 0; i < count; ++i) {
        if (monitors[i].noutput == 0) {
            listed[static_cast<size_t>(i)] = true;
            continue;
        }
        gdk_x11_display_error_trap_push(gdk_display);
        XRROutputInfo *output = XRRGetOutputInfo(xdisplay, resources, monitors[i].outputs[0]);
        const bool failed = gdk_x11_display_error_trap_pop(gdk_display) != 0;
        if (failed || output == nullptr)
            continue;
        compat |= std::strcmp(output->name, "default") == 0;
        listed[static_cast<size_t>(i)] = output->connection != RR_Disconnected;
        XRRFreeOutputInfo(output);
    }
    XRRFreeScreenResources(resources);
    return compat ? std::vector<bool>{} : listed;
}

// The server's active monitors, outputless ones included, in its order, with GDK's scale
// and its rounding of device pixels to logical ones; nothing where RandR cannot tell.
std::vector<Monitor> X11Display::randr_monitors() const
{
    if (!has_randr_monitors)
        return {};
    int count = 0;
    XRRMonitorInfo *info = XRRGetMonitors(xdisplay, root, True, &count);
    if (info == nullptr)
        return {};
    const std::vector<bool> listed_here = listed_by_gdk(xdisplay, root, info, count);
    const int scale = gdk_window_get_scale_factor(gdk_screen_get_root_window(screen));
    std::vector<Monitor> result;
    for (size_t i = 0; i < listed_here.size(); ++i) {
        if (!listed_here[i])
            continue;
        const XRRMonitorInfo &m = info[i];
        result.push_back({{m.x / scale, m.y / scale, m.width / scale, m.height / scale},
                          scale,
                          static_cast<double>(scale),
                          i});
    }
    XRRFreeMonitors(info);
    return result;
}

// GDK's own list: what it knows without RandR 1.5.
std::vector<Monitor> X11Display::gdk_monitors() const
{
    std::vector<Monitor> result;
    const int count = gdk_screen_get_n_monitors(screen);
    for (int i = 0; i < count; ++i) {
        GdkRectangle geometry;
        gdk_screen_get_monitor_geometry(screen, i, &geometry);
        const int scale = gdk_screen_get_monitor_scale_factor(screen, i);
        result.push_back({{geometry.x, geometry.y, geometry.width, geometry.height},
                          scale,
                          static_cast<double>(scale),
                          static_cast<uint64_t>(i)});
    }
    return result;
}

std::vector<Monitor> X11Display::monitors() const
{
    std::vector<Monitor> listed = randr_monitors();
    return listed.empty() ? gdk_monitors() : listed;
}

// The window goes where the monitor's geometry says: on X11 that is all there is to it.
void X11Display::show(const Frame &frame, const Monitor &monitor)
{
    if (window == nullptr) {
        GdkVisual *visual = gdk_screen_get_rgba_visual(screen);
        if (visual == nullptr) {
            events.report(no_alpha);
            return;
        }
        // Shaped to the stroke's ring, the window shows nothing else of itself, so it is
        // right on a screen without a compositor too; one that comes later blends it.
        window = std::make_unique<X11Window>(visual, events);
    }
    window->show(frame, monitor);
}

void X11Display::hide()
{
    if (window != nullptr)
        window->hide();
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
    gdk_set_allowed_backends("x11");
    // The frame takes no input, so GDK need not set up the input devices: a third of the
    // round trips before the frame shows.
    gdk_disable_multidevice();
    // GDK sees none of the program's arguments and opens the display from the environment.
    if (!gdk_init_check(nullptr, nullptr))
        return nullptr;
    return new X11Display(*events);
}
