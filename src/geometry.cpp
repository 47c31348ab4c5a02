#include "geometry.h"

DevicePoint area_centre(const Rect &area)
{
    return {int64_t{area.left} + area.width / 2, int64_t{area.top} + area.height / 2};
}

bool monitor_holds(const GdkRectangle &monitor, int32_t scale, DevicePoint point)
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

FramePath frame_path(const Rect &area, const GdkRectangle &monitor, int32_t scale,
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
