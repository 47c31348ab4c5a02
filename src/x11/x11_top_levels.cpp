// What the frame's stacking watcher asks of the other clients' windows at the top of the
// screen, through GDK's display and atoms.
#include "x11_top_levels.h"

#include <X11/Xatom.h>
#include <gdk/gdkx.h>

// Whether a top-level window is an application's: not override-redirect, or a window
// manager's frame that is (as i3's are) around a window the manager has taken in, which
// carries WM_STATE. Menus, tooltips and other frames are neither, so that two frames
// never take turns on top and a menu stays over the frame.
bool top_level_holds_application(Display *display, Window top, const XWindowAttributes &attributes)
{
    if (!attributes.override_redirect)
        return true;
    const Atom wm_state = gdk_x11_get_xatom_by_name("WM_STATE");
    Window root = 0;
    Window parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    bool managed = false;
    if (XQueryTree(display, top, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !managed; ++i) {
            Atom type = None;
            int format = 0;
            unsigned long items = 0;
            unsigned long left = 0;
            unsigned char *data = nullptr;
            if (XGetWindowProperty(display, children[i], wm_state, 0, 0, False, AnyPropertyType,
                                   &type, &format, &items, &left, &data) == Success)
                managed = type != None;
            if (data != nullptr)
                XFree(data);
        }
    }
    if (children != nullptr)
        XFree(children);
    return managed;
}

namespace
{

// The window a window manager names as its own on the root, or none.
Window check_window(Display *display, Window root)
{
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long left = 0;
    unsigned char *data = nullptr;
    Window check = None;
    if (XGetWindowProperty(display, root, gdk_x11_get_xatom_by_name("_NET_SUPPORTING_WM_CHECK"), 0,
                           1, False, XA_WINDOW, &type, &format, &items, &left, &data) == Success &&
        type == XA_WINDOW && format == 32 && items == 1)
        check = static_cast<Window>(*reinterpret_cast<unsigned long *>(data));
    if (data != nullptr)
        XFree(data);
    return check;
}

// A UTF-8 text property of a window; empty where it has none.
std::string window_text(Display *display, Window window, const char *property)
{
    if (window == None)
        return {};
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long left = 0;
    unsigned char *data = nullptr;
    std::string text;
    if (XGetWindowProperty(display, window, gdk_x11_get_xatom_by_name(property), 0, 64, False,
                           gdk_x11_get_xatom_by_name("UTF8_STRING"), &type, &format, &items, &left,
                           &data) == Success &&
        format == 8 && data != nullptr)
        text.assign(reinterpret_cast<const char *>(data), items);
    if (data != nullptr)
        XFree(data);
    return text;
}

} // namespace

std::string window_manager_name(Display *display, Window root)
{
    return window_text(display, check_window(display, root), "_NET_WM_NAME");
}
