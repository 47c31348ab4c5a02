// The frame on X11 through GDK, Xwayland included. It lives in a module of its own,
// loaded only on this path, so that a Wayland session never loads GDK.
#pragma once

#include "frame_surface.h"

// The module's one entry point: opens GDK's default X11 display and returns the way onto
// it, or null (and no message) where no X display could be opened. `name` is the
// program's name for the module's own messages.
extern "C" FrameSurface *areaframe_open_x11(const char *name, DisplayEvents *events);
