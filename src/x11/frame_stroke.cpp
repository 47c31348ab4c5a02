// The frame stroked with cairo into an X11 band window.
#include "frame_stroke.h"

#include <algorithm>
#include <cstdlib>

namespace
{

// cairo strokes a path without width or height as lines with butt ends, or as nothing at
// all, where the frame's stroke is the solid bar or block around it: that is filled.
void fill_flat_path(cairo_t *cr, const FramePath &path, double line_width)
{
    const auto left = static_cast<double>(std::min(path.x, path.x + path.width));
    const auto top = static_cast<double>(std::min(path.y, path.y + path.height));
    cairo_rectangle(cr, left - line_width / 2, top - line_width / 2,
                    static_cast<double>(std::abs(path.width)) + line_width,
                    static_cast<double>(std::abs(path.height)) + line_width);
    cairo_fill(cr);
}

} // namespace

void stroke_frame(cairo_t *cr, const Frame &frame, const Monitor &monitor)
{
    const FramePath path =
        frame_path(frame.rect, monitor.geometry, monitor.area_units, frame.line_width);
    const auto line_width = static_cast<double>(frame.line_width);
    cairo_set_source_rgba(cr, frame.color.red, frame.color.green, frame.color.blue,
                          frame.color.alpha);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    if (path.width == 0 || path.height == 0) {
        fill_flat_path(cr, path, line_width);
        return;
    }
    cairo_rectangle(cr, static_cast<double>(path.x), static_cast<double>(path.y),
                    static_cast<double>(path.width), static_cast<double>(path.height));
    cairo_set_line_width(cr, line_width);
    cairo_stroke(cr);
}
