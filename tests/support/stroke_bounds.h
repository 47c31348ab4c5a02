// Where the frame's stroke lies on an output's device pixels, for the checks that judge a
// screenshot's pixels against it.
#pragma once

namespace test
{

// An area as the program is told it, in layout pixels relative to the corner of the output
// it shows on, and that output's device pixels per layout pixel.
struct Shown {
    int left, top, width, height;
    double scale;
};

// Where the stroke lies on the output's device pixels: between the outer and the inner
// rectangle, each as left, top, right, bottom. The stroke is 3 layout pixels wide on a path
// one pixel inside the area.
struct StrokeBounds {
    double outer[4];
    double inner[4];
};

inline StrokeBounds stroke_bounds(const Shown &area)
{
    const double f = area.scale;
    const double right = area.left + area.width;
    const double bottom = area.top + area.height;
    return {{f * (area.left - 0.5), f * (area.top - 0.5), f * (right + 0.5), f * (bottom + 0.5)},
            {f * (area.left + 2.5), f * (area.top + 2.5), f * (right - 2.5), f * (bottom - 2.5)}};
}

} // namespace test
