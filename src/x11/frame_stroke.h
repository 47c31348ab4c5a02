// The frame stroked with cairo, as the X11 window paints it.
#pragma once

#include <cairo.h>

#include "frame_surface.h"

// Strokes the frame into a context whose origin is the monitor's top-left corner and
// whose units are the monitor's logical pixels. A path without width or height comes out
// as the solid bar or block that its stroke covers.
void stroke_frame(cairo_t *cr, const Frame &frame, const Monitor &monitor);
