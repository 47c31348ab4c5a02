// The frame's bands and the coverage of their pixels at any scale.
#include "frame_pixels.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

namespace
{

// Whether an output of `mode` device pixels along one axis comes out `layout` layout
// pixels long at `scale`, whichever way the compositor rounds the quotient.
bool gives_layout(int32_t mode, int32_t layout, double scale)
{
    return std::fabs(mode / scale - layout) < 1;
}

// Part of a line, in device pixels; empty where end <= begin.
struct Span {
    double begin;
    double end;
};

double overlap(const Span &span, double begin, double end)
{
    return std::max(0.0, std::min(span.end, end) - std::max(span.begin, begin));
}

// Where the stroke of the path's side from `start` over `length` layout pixels (backwards
// where negative) lies along that axis, in device pixels: its outer edges, and the hollow
// between its two sides (empty where they overlap). A side of no length leaves no hollow,
// so that a path without width or height is stroked as the solid bar or block around it.
struct StrokeAxis {
    Span outer;
    Span hollow;
};

StrokeAxis stroke_axis(int64_t start, int64_t length, uint32_t line_width, double scale)
{
    const double low = static_cast<double>(std::min(start, start + length));
    const double high = static_cast<double>(std::max(start, start + length));
    const double half = line_width / 2.0;
    return {{(low - half) * scale, (high + half) * scale},
            {(low + half) * scale, (high - half) * scale}};
}

// How much of each of `count` device pixels from `first` on lies within the stroke's outer
// edges and within its hollow.
struct Overlaps {
    std::vector<double> outer;
    std::vector<double> hollow;
};

Overlaps overlaps(const StrokeAxis &axis, int64_t first, int64_t count)
{
    Overlaps result;
    result.outer.reserve(static_cast<size_t>(count));
    result.hollow.reserve(static_cast<size_t>(count));
    for (int64_t i = first; i < first + count; ++i) {
        const double begin = static_cast<double>(i);
        result.outer.push_back(overlap(axis.outer, begin, begin + 1));
        result.hollow.push_back(overlap(axis.hollow, begin, begin + 1));
    }
    return result;
}

// A channel of the colour as cairo hands it to pixman (16 bits), and as pixman paints it
// (the top 8 of them).
uint32_t channel(double value)
{
    return static_cast<uint32_t>(std::lround(std::clamp(value, 0.0, 1.0) * 65535.0)) >> 8;
}

// a times b over 255, rounded as pixman rounds it.
uint32_t multiply(uint32_t a, uint32_t b)
{
    const uint32_t t = a * b + 0x80;
    return ((t >> 8) + t) >> 8;
}

// The share of a pixel covered, as cairo's rasteriser counts it: in 256ths, all of it
// being 255.
uint32_t coverage_alpha(double share)
{
    const auto units = static_cast<uint32_t>(std::lround(std::clamp(share, 0.0, 1.0) * 256));
    return units - (units >> 8);
}

} // namespace

double mode_scale(int32_t mode_width, int32_t mode_height, bool rotated, int32_t layout_width,
                  int32_t layout_height)
{
    if (mode_width <= 0 || mode_height <= 0 || layout_width <= 0 || layout_height <= 0)
        return 1;
    if (rotated)
        std::swap(mode_width, mode_height);
    const double measured = static_cast<double>(mode_width) / layout_width;
    const double snapped = std::round(measured * 120) / 120;
    const bool same_layout = snapped > 0 && gives_layout(mode_width, layout_width, snapped) &&
                             gives_layout(mode_height, layout_height, snapped);
    return std::max(same_layout ? snapped : measured, 1.0);
}

int64_t whole_device_grid(double scale)
{
    // Compositors give fractional scales in 120ths; a grid wider than a few pixels would
    // make the bands thick for no sharper a frame, and is left to the compositor's rounding.
    constexpr int64_t widest = 8;
    const double in_120ths = scale * 120;
    const auto units = static_cast<int64_t>(std::llround(in_120ths));
    if (units <= 0 || std::fabs(in_120ths - static_cast<double>(units)) > 1e-6)
        return 1;
    const int64_t grid = 120 / std::gcd(units, int64_t{120});
    return grid <= widest ? grid : 1;
}

std::vector<PixelRect> frame_bands(const Frame &frame, const LogicalRect &output, double scale)
{
    const FramePath path = frame_path(frame.rect, output, 1, frame.line_width);
    // The ring of a stroke of odd width has its edges on whole layout pixels half a pixel
    // past the stroke's own; an even width is taken one wider to get the same.
    return frame_ring(path, frame.line_width | 1, 1, output.width, output.height,
                      whole_device_grid(scale));
}

PixelRect device_box(const PixelRect &layout, double scale)
{
    const auto edge = [scale](int64_t position) {
        return static_cast<int64_t>(
            std::round(static_cast<float>(position) * static_cast<float>(scale)));
    };
    const int64_t x = edge(layout.x);
    const int64_t y = edge(layout.y);
    return {x, y, edge(layout.x + layout.width) - x, edge(layout.y + layout.height) - y};
}

void paint_band(const Frame &frame, const LogicalRect &output, double scale,
                const PixelRect &device, uint32_t *pixels, int64_t stride)
{
    const FramePath path = frame_path(frame.rect, output, 1, frame.line_width);
    const Overlaps columns =
        overlaps(stroke_axis(path.x, path.width, frame.line_width, scale), device.x, device.width);
    const Overlaps rows = overlaps(stroke_axis(path.y, path.height, frame.line_width, scale),
                                   device.y, device.height);
    const Rgba &c = frame.color;
    const uint32_t alpha = channel(c.alpha);
    const uint32_t red = channel(c.red * c.alpha);
    const uint32_t green = channel(c.green * c.alpha);
    const uint32_t blue = channel(c.blue * c.alpha);
    for (size_t row = 0; row < rows.outer.size(); ++row) {
        uint32_t *line = pixels + static_cast<int64_t>(row) * stride;
        for (size_t column = 0; column < columns.outer.size(); ++column) {
            const double share =
                columns.outer[column] * rows.outer[row] - columns.hollow[column] * rows.hollow[row];
            const uint32_t mask = coverage_alpha(share);
            line[column] = multiply(alpha, mask) << 24 | multiply(red, mask) << 16 |
                           multiply(green, mask) << 8 | multiply(blue, mask);
        }
    }
}
