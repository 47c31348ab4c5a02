// The X11 way onto the screen: GDK's default display, its monitors as GDK reports them,
// and the frame's window, shown once the screen can blend it.
//
// The screen and monitor queries used here are GDK 3's older API, which still does
// exactly what the overlay needs without GTK.
#define GDK_DISABLE_DEPRECATION_WARNINGS

#include "x11_display.h"

#include <gdk/gdk.h>

#include <initializer_list>
#include <memory>

#include "x11_window.h"

// The module's own copy of the program's name, given by the program when it loads it.
const char *program_name = "areaframe";

namespace
{

class X11Display final : public FrameSurface
{
public:
    X11Display(const Frame &frame, DisplayEvents &events);
    ~X11Display() override;

    X11Display(const X11Display &) = delete;
    X11Display &operator=(const X11Display &) = delete;

    std::vector<Monitor> monitors() const override;
    void show_on(size_t index) override;
    void hide() override;

private:
    Frame frame;
    DisplayEvents &events;
    GdkScreen *screen;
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

X11Display::X11Display(const Frame &frame, DisplayEvents &events)
    : frame(frame), events(events), screen(gdk_screen_get_default())
{
    for (const char *change : {"monitors-changed", "size-changed", "composited-changed"})
        g_signal_connect(screen, change, G_CALLBACK(on_screen_changed), &events);
    for (const char *change : {"monitor-added", "monitor-removed"})
        g_signal_connect(gdk_display_get_default(), change, G_CALLBACK(on_monitor_changed),
                         &events);
}

X11Display::~X11Display()
{
    g_signal_handlers_disconnect_by_data(screen, &events);
    g_signal_handlers_disconnect_by_data(gdk_display_get_default(), &events);
}

std::vector<Monitor> X11Display::monitors() const
{
    std::vector<Monitor> result;
    const int count = gdk_screen_get_n_monitors(screen);
    for (int i = 0; i < count; ++i) {
        GdkRectangle geometry;
        gdk_screen_get_monitor_geometry(screen, i, &geometry);
        const int scale = gdk_screen_get_monitor_scale_factor(screen, i);
        result.push_back({{geometry.x, geometry.y, geometry.width, geometry.height},
                          scale,
                          static_cast<double>(scale)});
    }
    return result;
}

void X11Display::show_on(size_t index)
{
    const std::vector<Monitor> all = monitors();
    if (index >= all.size())
        return;
    if (window == nullptr) {
        GdkVisual *visual = gdk_screen_get_rgba_visual(screen);
        if (visual == nullptr) {
            events.report("%s: alpha not supported\n");
            return;
        }
        // Once shown, the window stays when compositing stops: its shape keeps the rest
        // of the monitor visible.
        if (!gdk_screen_is_composited(screen)) {
            events.report("%s: screen is not composited\n");
            return;
        }
        window = std::make_unique<X11Window>(frame, visual, events);
    }
    window->show_on(all[index]);
}

void X11Display::hide()
{
    if (window != nullptr)
        window->hide();
}

} // namespace

extern "C" __attribute__((visibility("default"))) FrameSurface *
areaframe_open_x11(const char *name, const Frame *frame, DisplayEvents *events)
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
    return new X11Display(*frame, *events);
}
