// The arithmetic of choosing a monitor and placing the frame, apart from any display.
#pragma once

#include <cstdint>
#include <vector>

#include "area.h"

// A monitor's place in the screen's layout, in logical pixels.
struct LogicalRect {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    bool operator==(const LogicalRect &other) const
    {
        return x == other.x && y == other.y && width == other.width && height == other.height;
    }
};

// A point in the area's units. Wider than the area's fields, so that the centre of any
// accepted area and the bounds of any monitor are exact.
struct AreaPoint {
    int64_t x;
    int64_t y;
};

// The rectangle handed to cairo, in logical pixels relative to the overlay window.
struct FramePath {
    int64_t x;
    int64_t y;
    int64_t width;
    int64_t height;
};

// The area's centre, halves rounded down.
AreaPoint area_centre(const Rect &area);

// Whether a monitor (logical geometry, and the area's units per logical pixel, at least 1)
// holds a point. Low bounds are excluded and high bounds included, so a point on the edge
// between two monitors side by side belongs to the one on the left or above.
bool monitor_holds(const LogicalRect &monitor, int32_t scale, AreaPoint point);

// How far the path lies inside the area, and how much its width and height shrink.
uint32_t frame_inset(uint32_t line_width);
uint32_t frame_shrink(uint32_t line_width);

// The outline of the area moved inwards by the inset, in the monitor's logical pixels.
// Each of the area's four values is divided by `scale` (its units per logical pixel) on
// its own; a width or height
// smaller than the shrink gives a negative size, which cairo strokes as a solid bar.
FramePath frame_path(const Rect &area, const LogicalRect &monitor, int32_t scale,
                     uint32_t line_width);

// A block of device pixels in the overlay window: columns x to x + width - 1 and rows y
// to y + height - 1.
struct PixelRect {
    int64_t x;
    int64_t y;
    int64_t width;
    int64_t height;
};

// The device pixels that stroking `path` (logical pixels, at `scale`) covers fully or in
// part, clipped to a window of `window_width` by `window_height` device pixels: the
// outline's ring as up to four bands, or one solid block where the sides overlap. Only
// these pixels of the window need ever reach the screen. With a `grid` above 1 every edge
// of a band is moved outwards, where needed, onto a multiple of it, so that the bands
// still hold the whole stroke and never overlap.
std::vector<PixelRect> frame_ring(const FramePath &path, uint32_t line_width, int32_t scale,
                                  int64_t window_width, int64_t window_height, int64_t grid = 1);
