// The X11 screen's monitors: the server's RandR 1.5 list where it has one, which holds the
// monitors clients define as well as those of the outputs, and GDK's own list elsewhere.
//
// The screen and monitor queries used here are GDK 3's older API, which still does
// exactly what the overlay needs without GTK.
#define GDK_DISABLE_DEPRECATION_WARNINGS

#include "x11_monitors.h"

#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>

#include <cstring>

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

namespace
{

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
std::vector<Monitor> randr_monitors(GdkScreen *screen)
{
    Display *xdisplay = gdk_x11_display_get_xdisplay(gdk_screen_get_display(screen));
    const Window root = gdk_x11_window_get_xid(gdk_screen_get_root_window(screen));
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
std::vector<Monitor> gdk_monitors(GdkScreen *screen)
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

} // namespace

std::vector<Monitor> x11_monitors(GdkScreen *screen, bool randr_lists_monitors)
{
    std::vector<Monitor> listed =
        randr_lists_monitors ? randr_monitors(screen) : std::vector<Monitor>{};
    return listed.empty() ? gdk_monitors(screen) : listed;
}
