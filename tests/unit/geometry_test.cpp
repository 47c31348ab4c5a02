// The geometry alone: the area's centre, the monitor it lies on, the frame's path and ring.
#include "geometry.h"

#include <gtest/gtest.h>

namespace
{

// The tests here run tables of rectangles through the pure geometry functions and compare exact
// integers, with no display involved. Areas and points are in device pixels, while monitors are in
// layout pixels, so the scale decides how the two meet: hidpi at scale 2 covers device pixels up
// to 2560 by 1440. Paths come out in layout pixels relative to their monitor, and the ring tests
// turn such paths back into device pixels of the window.
constexpr LogicalRect full_hd{0, 0, 1920, 1080};
constexpr LogicalRect right_of_full_hd{1920, 0, 1920, 1080};
constexpr LogicalRect hidpi{0, 0, 1280, 720};
constexpr LogicalRect right_of_hidpi{1280, 0, 1280, 720};

// The centre is the origin plus half the size, the half cut to a whole number: 2601 + 641 / 2 is
// 2601 + 320 = 2921.
TEST(AreaCentre, HalvesRoundDownAndNeverOverflow)
{
    EXPECT_EQ(area_centre({100, 200, 640, 480}).x, 420);
    EXPECT_EQ(area_centre({100, 200, 640, 480}).y, 440);
    EXPECT_EQ(area_centre({0, 0, 1, 1}).x, 0);
    EXPECT_EQ(area_centre({2601, 101, 641, 481}).x, 2921);
    EXPECT_EQ(area_centre({2601, 101, 641, 481}).y, 341);
    const Rect largest{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX};
    // Widening before the addition keeps the expected value itself from overflowing a 32-bit int.
    EXPECT_EQ(area_centre(largest).x, int64_t{INT32_MAX} + INT32_MAX / 2);
}

// The point is in device pixels and the monitor in layout pixels, so the bounds must be multiplied
// by the scale before comparing.
struct HoldCase {
    const char *what;
    LogicalRect monitor;
    int32_t scale;
    AreaPoint point;
    bool holds;
};

// A point is held when it is above the low bound and at most the high one, so two adjoining
// monitors never both claim their shared edge: x 1920 belongs to the left one. At scale 2 the
// second hidpi monitor spans 2560 to 5120, which holds 2921.
TEST(MonitorHolds, LowBoundsExcludedHighBoundsIncluded)
{
    const HoldCase cases[] = {
        {"centre of a 0x0 area at the origin", full_hd, 1, {0, 0}, false},
        {"centre of a 2x2 area at the origin", full_hd, 1, {1, 1}, true},
        {"on the left edge", full_hd, 1, {0, 500}, false},
        {"on the top edge", full_hd, 1, {500, 0}, false},
        {"bottom-right corner", full_hd, 1, {1920, 1080}, true},
        {"past the bottom", full_hd, 1, {500, 1081}, false},
        {"x 1920 on the left monitor", full_hd, 1, {1920, 500}, true},
        {"x 1920 on the right monitor", right_of_full_hd, 1, {1920, 500}, false},
        {"x 1921 on the left monitor", full_hd, 1, {1921, 500}, false},
        {"x 1921 on the right monitor", right_of_full_hd, 1, {1921, 500}, true},
        {"scale 2, device corner", hidpi, 2, {2560, 1440}, true},
        {"scale 2, first device pixel", hidpi, 2, {1, 1}, true},
        {"scale 2, past the right edge", hidpi, 2, {2561, 100}, false},
        {"scale 2, second monitor's area", right_of_hidpi, 2, {2921, 341}, true},
        {"scale 2, first monitor for that area", hidpi, 2, {2921, 341}, false},
        {"far bounds of a monitor at the end of the range",
         {INT32_MAX - 10, INT32_MAX - 10, 10, 10},
         2,
         {int64_t{INT32_MAX} * 2, int64_t{INT32_MAX} * 2},
         true},
        {"negative origin", {-1920, 0, 1920, 1080}, 1, {-5, 5}, true},
    };
    for (const HoldCase &c : cases)
        EXPECT_EQ(monitor_holds(c.monitor, c.scale, c.point), c.holds) << c.what;
}

// The expected path is relative to the monitor's origin, and its width or height may be negative
// when the shrink exceeds the area.
struct PathCase {
    const char *what;
    Rect area;
    LogicalRect monitor;
    int32_t scale;
    uint32_t line_width;
    FramePath path;
};

// Origin and size are each divided by the scale on their own, then inset and shrunk. For 2601 wide
// 641 on the second hidpi monitor, x is 1300 - 1280 + 1 = 21 and the width 320 - 2 = 318; dividing
// the far edge instead, 3242 / 2 - 1300, would give 321 before the shrink.
TEST(FramePath, InsetShrinkAndSeparateDivisions)
{
    const PathCase cases[] = {
        {"scale 1 worked example", {100, 200, 640, 480}, full_hd, 1, 3, {101, 201, 638, 478}},
        {"scale 2 worked example", {2601, 101, 641, 481}, right_of_hidpi, 2, 3, {21, 51, 318, 238}},
        {"zero width and height overlap into bars",
         {100, 200, 0, 0},
         full_hd,
         1,
         3,
         {101, 201, -2, -2}},
        {"width and height 1", {100, 200, 1, 1}, full_hd, 1, 3, {101, 201, -1, -1}},
        {"line width 1 lies on the outline",
         {100, 200, 640, 480},
         full_hd,
         1,
         1,
         {100, 200, 640, 480}},
        {"line width 4 insets as 3 does",
         {100, 200, 640, 480},
         full_hd,
         1,
         4,
         {101, 201, 638, 478}},
        {"odd device values truncate at scale 2",
         {101, 101, 101, 101},
         hidpi,
         2,
         3,
         {51, 51, 48, 48}},
        {"second monitor at scale 1",
         {2000, 100, 300, 200},
         right_of_full_hd,
         1,
         3,
         {81, 101, 298, 198}},
        {"largest area on a monitor left of the origin",
         {INT32_MAX, 0, INT32_MAX, 0},
         {-1920, 0, 1920, 1080},
         1,
         3,
         {int64_t{INT32_MAX} + 1921, 1, int64_t{INT32_MAX} - 2, -2}},
    };
    for (const PathCase &c : cases) {
        const FramePath path = frame_path(c.area, c.monitor, c.scale, c.line_width);
        // Comparing as 64-bit values matters for the largest area, whose x exceeds the 32-bit
        // range.
        EXPECT_EQ((std::vector<int64_t>{path.x, path.y, path.width, path.height}),
                  (std::vector<int64_t>{c.path.x, c.path.y, c.path.width, c.path.height}))
            << c.what;
    }
}

TEST(FramePath, InsetAndShrinkByLineWidth)
{
    // The inset is (width - 1) / 2 in whole numbers and the shrink twice that, so width 4 gives 1
    // and 2, just as width 3 does.
    const std::tuple<uint32_t, uint32_t, uint32_t> cases[] = {
        {1, 0, 0}, {2, 0, 0}, {3, 1, 2}, {4, 1, 2}, {5, 2, 4}};
    for (const auto &[width, inset, shrink] : cases) {
        EXPECT_EQ(frame_inset(width), inset) << "line width " << width;
        EXPECT_EQ(frame_shrink(width), shrink) << "line width " << width;
    }
}

} // namespace

// The path is in layout pixels, but the window size that clips the ring and the expected bands are
// in device pixels.
struct RingCase {
    const char *what;
    FramePath path;
    uint32_t line_width;
    int32_t scale;
    int64_t window_width, window_height;
    std::vector<std::vector<int64_t>> bands; // x, y, width, height in device pixels
};

// Outer edges lie half a line width outside the path and round outwards, inner edges round towards
// the hollow. At scale 1 with width 3, the left side runs from 101 - 1.5 = 99.5 to 102.5, so it
// takes pixels 99 to 102, a band 4 wide. A negative width swaps the path's ends: 101 and 99 give
// 97.5 to 102.5, one bar 6 wide.
TEST(FrameRing, EveryPixelTheStrokeTouchesAndNoOther)
{
    // Top and bottom bands span the full width and the sides fill only the rows between, so no
    // pixel is in two bands. A side wholly outside the window yields no band, which is why the
    // cut-off case lists three.
    const RingCase cases[] = {
        {"scale 1 worked example: from the half pixel outside to the one 2.5 inside",
         {101, 201, 638, 478},
         3,
         1,
         1920,
         1080,
         {{99, 199, 642, 4}, {99, 203, 4, 474}, {737, 203, 4, 474}, {99, 677, 642, 4}}},
        {"scale 2: the half pixels become whole device pixels",
         {21, 51, 318, 238},
         3,
         2,
         2560,
         1440,
         {{39, 99, 642, 6}, {39, 105, 6, 470}, {675, 105, 6, 470}, {39, 575, 642, 6}}},
        {"width 0: the sides overlap into one bar",
         {101, 201, -2, 478},
         3,
         1,
         1920,
         1080,
         {{97, 199, 6, 482}}},
        {"width and height 1", {101, 201, -1, -1}, 3, 1, 1920, 1080, {{98, 198, 5, 5}}},
        {"a path of no size: the block around it",
         {101, 201, 0, 0},
         3,
         1,
         1920,
         1080,
         {{99, 199, 4, 4}}},
        {"a path of no width at scale 2: the bar around it",
         {51, 101, 0, 3},
         3,
         2,
         2560,
         1440,
         {{99, 199, 6, 12}}},
        {"line width 4 ends on whole pixels",
         {101, 201, 638, 478},
         4,
         1,
         1920,
         1080,
         {{99, 199, 642, 4}, {99, 203, 4, 474}, {737, 203, 4, 474}, {99, 677, 642, 4}}},
        {"cut off at the window's right edge",
         {1701, 201, 398, 298},
         3,
         1,
         1920,
         1080,
         {{1699, 199, 221, 4}, {1699, 203, 4, 294}, {1699, 497, 221, 4}}},
        {"an area larger than the window leaves nothing on it",
         {-999, -999, 3998, 3998},
         3,
         1,
         1920,
         1080,
         {}},
    };
    for (const RingCase &c : cases) {
        std::vector<std::vector<int64_t>> bands;
        for (const PixelRect &band :
             frame_ring(c.path, c.line_width, c.scale, c.window_width, c.window_height))
            bands.push_back({band.x, band.y, band.width, band.height});
        // Vector equality also checks the order, top, left, right, bottom, and the number of
        // bands.
        EXPECT_EQ(bands, c.bands) << c.what;
    }
}
