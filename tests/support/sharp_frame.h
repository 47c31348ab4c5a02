// Judging a frame on a screenshot of its output by its own pixels: the stroke's exact
// coverage of each device pixel at the output's scale, over a desktop of one colour.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "support/desktop.h"
#include "support/stroke_bounds.h"

namespace test
{

// Whether a pixel lies in any of the boxes.
inline bool in_any(const std::vector<Box> &boxes, int x, int y)
{
    return std::any_of(boxes.begin(), boxes.end(), [x, y](const Box &box) {
        return x >= box.x && x < box.x + box.width && y >= box.y && y < box.y + box.height;
    });
}

// Whether the square [x0, x1) x [y0, y1) lies within a rectangle, or clear of it.
inline bool within(const double (&r)[4], double x0, double y0, double x1, double y1)
{
    return x0 >= r[0] && y0 >= r[1] && x1 <= r[2] && y1 <= r[3];
}

inline bool clear_of(const double (&r)[4], double x0, double y0, double x1, double y1)
{
    return x1 <= r[0] || y1 <= r[1] || x0 >= r[2] || y0 >= r[3];
}

// The pixels of a screenshot of the output that break the rule of a sharp frame at any
// scale: every pixel wholly within the stroke is the frame's red, and every one more than a
// device pixel outside it is the desktop. Only the stroke's ends, within a device pixel of
// where the scale puts them, may blend.
inline std::vector<std::string> unlike_a_sharp_frame(const Screenshot &shot, const Shown &area,
                                                     const std::vector<Box> &left_alone = {})
{
    const StrokeBounds stroke = stroke_bounds(area);
    std::vector<std::string> wrong;
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            if (in_any(left_alone, x, y))
                continue;
            const bool red = within(stroke.outer, x, y, x + 1, y + 1) &&
                             clear_of(stroke.inner, x, y, x + 1, y + 1);
            const bool desktop_here = clear_of(stroke.outer, x - 1, y - 1, x + 2, y + 2) ||
                                      within(stroke.inner, x - 1, y - 1, x + 2, y + 2);
            const Rgb &pixel = shot.at(x, y);
            if ((red && !(pixel == frame_red)) || (desktop_here && !(pixel == desktop)))
                wrong.push_back("(" + std::to_string(x) + "," + std::to_string(y) + ") is " +
                                test::describe(pixel));
        }
    }
    return wrong;
}

// How much of a pixel the frame covers, from its red over the desktop's.
inline double red_share(const Rgb &pixel)
{
    return (pixel.red - desktop.red) / static_cast<double>(frame_red.red - desktop.red);
}

// Checks that across the middle of each side the stroke is 3 layout pixels wide times the
// scale, adding up the share of each device pixel it covers: nothing rescaled its buffer,
// and its ends blend by just as much as they are covered.
inline void expect_stroke_widths(const Screenshot &shot, const Shown &area)
{
    const StrokeBounds stroke = stroke_bounds(area);
    const auto middle_x = static_cast<int>((stroke.outer[0] + stroke.outer[2]) / 2);
    const auto middle_y = static_cast<int>((stroke.outer[1] + stroke.outer[3]) / 2);
    struct Side {
        const char *what;
        double from, to; // device pixels along the line across it
        bool across;     // along a row, else down a column
    };
    const Side sides[] = {{"left", stroke.outer[0], stroke.inner[0], true},
                          {"right", stroke.inner[2], stroke.outer[2], true},
                          {"top", stroke.outer[1], stroke.inner[1], false},
                          {"bottom", stroke.inner[3], stroke.outer[3], false}};
    for (const Side &side : sides) {
        double width = 0;
        for (int i = static_cast<int>(std::floor(side.from)) - 1; i <= side.to + 1; ++i)
            width += red_share(side.across ? shot.pixel(i, middle_y) : shot.pixel(middle_x, i));
        EXPECT_NEAR(width, 3 * area.scale, 0.1) << "the " << side.what << " side's width";
    }
}

// Checks the frame on a screenshot of its output: sharp where its scale puts it, as wide
// as the scale makes it, and at integer scales exactly as the X11 frame strokes it across
// the middle of each edge. Pixels in `left_alone` (a desktop's panel, a cursor) are not
// judged.
inline void expect_frame(const Screenshot &shot, const Shown &area,
                         const std::vector<Box> &left_alone = {})
{
    const std::vector<std::string> wrong = unlike_a_sharp_frame(shot, area, left_alone);
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " pixels unlike the frame, the first "
                               << wrong.front();
    expect_stroke_widths(shot, area);
    const int s = static_cast<int>(area.scale);
    if (s != area.scale)
        return;
    constexpr Cover none = Cover::none;
    constexpr Cover part = Cover::part;
    constexpr Cover full = Cover::full;
    // At scale 1 the stroke's half-covered pixels lie 0.5 px outside and 2.5 px inside; at
    // scale 2 those are whole device pixels.
    const std::vector<Cover> across =
        s == 1 ? std::vector<Cover>{none, part, full, full, part, none}
               : std::vector<Cover>{none, none, full, full, full, full, full, full, none, none};
    const int left = area.left * s;
    const int top = area.top * s;
    const int right = (area.left + area.width) * s;
    const int bottom = (area.top + area.height) * s;
    const int x = (left + right) / 2;
    const int y = (top + bottom) / 2;
    test::expect_cover(shot, "left edge", left - s - 1, y, 1, 0, across);
    test::expect_cover(shot, "right edge", right + s, y, -1, 0, across);
    test::expect_cover(shot, "top edge", x, top - s - 1, 0, 1, across);
    test::expect_cover(shot, "bottom edge", x, bottom + s, 0, -1, across);
}

// How many of a screenshot's pixels, but those in `left_alone`, differ from a colour.
inline int pixels_unlike(const Screenshot &shot, const Rgb &colour,
                         const std::vector<Box> &left_alone = {})
{
    int count = 0;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x)
            count += shot.at(x, y) == colour || in_any(left_alone, x, y) ? 0 : 1;
    return count;
}

} // namespace test
