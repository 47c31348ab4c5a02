// The other clients' windows at the top of an X11 screen, as the frame's stacking watcher
// tells them apart.
#pragma once

#include <X11/Xlib.h>

#include <string>

// Whether a top-level window is an application's: not override-redirect, or a window
// manager's frame that is (as i3's are) around a window the manager has taken in, which
// carries WM_STATE. Menus, tooltips and other frames are neither.
bool top_level_holds_application(Display *display, Window top, const XWindowAttributes &attributes);

// The window manager's name, as it names itself on its check window; empty where none
// does.
std::string window_manager_name(Display *display, Window root);
