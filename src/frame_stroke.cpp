// The frame stroked with cairo into an X11 band window.
#include "frame_stroke.h"

// Strokes the frame's outline in logical pixels measured from the monitor's top-left corner, so
// the caller's cairo context must have its origin there.
void stroke_frame(cairo_t *cr, const Frame &frame, const Monitor &monitor)
{
    const FramePath path =
        frame_path(frame.rect, monitor.geometry, monitor.area_units, frame.line_width);
    cairo_set_source_rgba(cr, frame.color.red, frame.color.green, frame.color.blue,
                          frame.color.alpha);
    cairo_rectangle(cr, static_cast<double>(path.x), static_cast<double>(path.y),
                    static_cast<double>(path.width), static_cast<double>(path.height));
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    // Half the width falls on each side of the path: at 5, inset by 2, the stroke reaches half a
    // logical pixel outside the area.
    cairo_set_line_width(cr, static_cast<double>(frame.line_width));
    cairo_stroke(cr);
}
