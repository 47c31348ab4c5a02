// The area's centre, the monitor that holds it, and the frame's path and ring.
#include "geometry.h"

#include <algorithm>

namespace
{

// Halves of device pixels rounded down or up, for negative values too.
int64_t floor_half(int64_t halves)
{
    return (halves - (halves & 1)) / 2;
}

int64_t ceil_half(int64_t halves)
{
    return floor_half(halves + 1);
}

// Where the stroke along one axis lies, in device pixels: it covers pixels from
// outer_begin up to outer_end - 1 and leaves those from inner_begin to inner_end - 1 (if
// any) untouched between its two sides.
struct Span {
    int64_t outer_begin;
    int64_t outer_end;
    int64_t inner_begin;
    int64_t inner_end;
    bool hollow() const { return inner_begin < inner_end; }
    // The same span with its edges moved away from the stroke onto multiples of `grid`.
    Span on_grid(int64_t grid) const
    {
        const auto down = [grid](int64_t value) { return value - (value % grid + grid) % grid; };
        const auto up = [&down](int64_t value) { return -down(-value); };
        return {down(outer_begin), up(outer_end), up(inner_begin), down(inner_end)};
    }
};

// The path's side from `start` over `length` logical pixels (a negative length runs
// backwards), stroked `line_width` logical pixels wide, centred on the path.
Span stroke_span(int64_t start, int64_t length, uint32_t line_width, int64_t scale)
{
    const int64_t low = std::min(start, start + length) * scale * 2;
    const int64_t high = std::max(start, start + length) * scale * 2;
    const int64_t reach = int64_t{line_width} * scale; // half the stroke, in halves
    return {floor_half(low - reach), ceil_half(high + reach), ceil_half(low + reach),
            floor_half(high - reach)};
}

} // namespace

AreaPoint area_centre(const Rect &area)
{
    return {int64_t{area.left} + area.width / 2, int64_t{area.top} + area.height / 2};
}

bool monitor_holds(const LogicalRect &monitor, int32_t scale, AreaPoint point)
{
    const int64_t s = scale;
    const int64_t left = s * monitor.x;
    const int64_t right = s * (int64_t{monitor.x} + monitor.width);
    const int64_t top = s * monitor.y;
    const int64_t bottom = s * (int64_t{monitor.y} + monitor.height);
    return left < point.x && point.x <= right && top < point.y && point.y <= bottom;
}

uint32_t frame_inset(uint32_t line_width)
{
    return (line_width - 1) / 2;
}

uint32_t frame_shrink(uint32_t line_width)
{
    return (line_width - 1) & ~uint32_t{1};
}

FramePath frame_path(const Rect &area, const LogicalRect &monitor, int32_t scale,
                     uint32_t line_width)
{
    const int64_t inset = frame_inset(line_width);
    const int64_t shrink = frame_shrink(line_width);
    const auto unsigned_scale = static_cast<uint32_t>(scale);
    return {
        area.left / scale - int64_t{monitor.x} + inset,
        area.top / scale - int64_t{monitor.y} + inset,
        int64_t{area.width / unsigned_scale} - shrink,
        int64_t{area.height / unsigned_scale} - shrink,
    };
}

std::vector<PixelRect> frame_ring(const FramePath &path, uint32_t line_width, int32_t scale,
                                  int64_t window_width, int64_t window_height, int64_t grid)
{
    const Span across = stroke_span(path.x, path.width, line_width, scale).on_grid(grid);
    const Span down = stroke_span(path.y, path.height, line_width, scale).on_grid(grid);
    std::vector<PixelRect> bands;
    const auto add = [&](int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
        x0 = std::max<int64_t>(x0, 0);
        y0 = std::max<int64_t>(y0, 0);
        x1 = std::min(x1, window_width);
        y1 = std::min(y1, window_height);
        if (x0 < x1 && y0 < y1)
            bands.push_back({x0, y0, x1 - x0, y1 - y0});
    };
    if (!across.hollow() || !down.hollow()) {
        add(across.outer_begin, down.outer_begin, across.outer_end, down.outer_end);
        return bands;
    }
    add(across.outer_begin, down.outer_begin, across.outer_end, down.inner_begin); // top
    add(across.outer_begin, down.inner_begin, across.inner_begin, down.inner_end); // left
    add(across.inner_end, down.inner_begin, across.outer_end, down.inner_end);     // right
    add(across.outer_begin, down.inner_end, across.outer_end, down.outer_end);     // bottom
    return bands;
}
