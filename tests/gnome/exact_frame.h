// What the frame must look like on a monitor's device pixels at any scale: each pixel is the
// frame's red over the desktop in exact proportion to the share of it that the stroke
// covers, as the program draws it on every desktop that shows its pixels 1:1.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/desktop.h"
#include "support/stroke_bounds.h"
#include "support/x_server.h"

namespace test
{

// How much of the device pixel at (x, y) a rectangle covers.
inline double overlap(const double (&r)[4], int x, int y)
{
    const double across = std::max(0.0, std::min(x + 1.0, r[2]) - std::max<double>(x, r[0]));
    const double down = std::max(0.0, std::min(y + 1.0, r[3]) - std::max<double>(y, r[1]));
    return across * down;
}

// The colour of a pixel that the stroke covers by `share`, over the colour `under`.
inline Rgb blended(double share, const Rgb &under)
{
    const auto mix = [share](int frame_channel, int under_channel) {
        return static_cast<int>(
            std::lround(under_channel + share * (frame_channel - under_channel)));
    };
    return {mix(frame_red.red, under.red), mix(frame_red.green, under.green),
            mix(frame_red.blue, under.blue)};
}

// The pixels of a screenshot of the monitor, around the frame, that are not what the
// stroke's exact coverage makes them over `under` (the desktop, or a window): fully covered
// ones must be exactly the frame's red, uncovered ones exactly `under`, and the others may
// differ from their proportion by the rounding of their alpha and of the blend, or by
// `slack` in each channel where given. With `shown` false, every pixel there must be
// `under`: the frame is gone.
inline std::vector<std::string> unlike_the_exact_frame(const Screenshot &shot, const Shown &area,
                                                       const Rgb &under = desktop,
                                                       bool shown = true, int slack = 2)
{
    const StrokeBounds stroke = stroke_bounds(area);
    std::vector<std::string> wrong;
    const int x0 = std::max(0, static_cast<int>(stroke.outer[0]) - 3);
    const int y0 = std::max(0, static_cast<int>(stroke.outer[1]) - 3);
    const int x1 = std::min(shot.width, static_cast<int>(stroke.outer[2]) + 4);
    const int y1 = std::min(shot.height, static_cast<int>(stroke.outer[3]) + 4);
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const double share =
                shown ? overlap(stroke.outer, x, y) - overlap(stroke.inner, x, y) : 0;
            const Rgb expected = blended(share, under);
            const Rgb &pixel = shot.at(x, y);
            const bool whole = share < 1e-9 || share > 1 - 1e-9;
            const int allowed = whole ? 0 : slack;
            if (std::abs(pixel.red - expected.red) > allowed ||
                std::abs(pixel.green - expected.green) > allowed ||
                std::abs(pixel.blue - expected.blue) > allowed)
                wrong.push_back("(" + std::to_string(x) + "," + std::to_string(y) + ") is " +
                                describe(pixel) + " for " + describe(expected));
        }
    }
    return wrong;
}

// Checks a screenshot against the exact frame, naming the first few pixels that differ.
inline void expect_exact_frame(const Screenshot &shot, const Shown &area,
                               const Rgb &under = desktop)
{
    const std::vector<std::string> wrong = unlike_the_exact_frame(shot, area, under);
    std::string first;
    for (size_t i = 0; i < wrong.size() && i < 8; ++i)
        first += "\n  " + wrong[i];
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " pixels unlike the frame at scale " << area.scale
                               << ":" << first;
}

} // namespace test
