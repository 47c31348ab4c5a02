// The frame in a Wayland session whose compositor offers the layer shell, through a client
// of the program's own on one connection, dispatched from the GLib main loop.
#pragma once

#include <memory>

#include "frame_surface.h"

// Connects to the Wayland compositor of the environment. Nothing, and no message, where
// there is none or it does not offer the layer shell; the caller then goes on to X11.
std::unique_ptr<FrameSurface> open_wayland(DisplayEvents &events);
