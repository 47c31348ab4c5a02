// The bands the program hands the GNOME Shell extension: every device pixel of the stroke in
// exactly one band at each scale the Shell offers, on monitors anywhere in the layout, with
// the bytes in the order the extension draws them.
#include "shell_bands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "frame_pixels.h"

namespace
{

const Rgba red{0.8, 0.0, 0.0, 1.0};

struct ShellMonitor {
    LogicalRect geometry;
    double scale;
};

// GNOME's scales for a 1920x1080 monitor, as the Shell gives them, and places left of and
// above the layout's origin.
const ShellMonitor monitors[] = {
    {{0, 0, 1920, 1080}, 1},         {{1920, 0, 1536, 864}, 1.25},
    {{-1280, -720, 1280, 720}, 1.5}, {{0, 0, 1104, 621}, 1.7391303777694702},
    {{0, 1080, 960, 540}, 2},
};

// Areas relative to the monitor's top-left corner.
const Rect areas[] = {
    {140, 130, 400, 300}, // inside
    {-40, 100, 200, 300}, // past its left edge
    {900, -5, 300, 40},   // past its top edge, and right edge on the smaller monitors
    {50, 60, 5, 5},       // sides that overlap into one block
    {50, 60, 2, 40},      // a path of no width
};

uint32_t pixel_at(const std::vector<uint8_t> &bytes, size_t index)
{
    const size_t at = index * 4;
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
           static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

TEST(ShellBands, HoldEveryDevicePixelOfTheStrokeOnce)
{
    for (const ShellMonitor &monitor : monitors) {
        for (const Rect &relative : areas) {
            const Rect area{monitor.geometry.x + relative.left, monitor.geometry.y + relative.top,
                            relative.width, relative.height};
            SCOPED_TRACE(std::to_string(relative.left) + "," + std::to_string(relative.top) + " " +
                         std::to_string(area.width) + "x" + std::to_string(area.height) +
                         " at scale " + std::to_string(monitor.scale));
            const Frame frame{area, red, 3};
            const auto width = std::lround(monitor.geometry.width * monitor.scale);
            const auto height = std::lround(monitor.geometry.height * monitor.scale);
            std::vector<uint32_t> whole(static_cast<size_t>(width * height));
            paint_band(frame, monitor.geometry, monitor.scale, {0, 0, width, height}, whole.data(),
                       width);

            const auto bands = shell_bands(frame, monitor.geometry, monitor.scale);
            ASSERT_TRUE(bands.has_value());
            ASSERT_LE(bands->size(), shell_band_count_limit);
            std::vector<uint32_t> banded(whole.size());
            std::vector<int> times(whole.size());
            for (const ShellBand &band : *bands) {
                const PixelRect &box = band.device;
                ASSERT_GE(box.x, 0);
                ASSERT_GE(box.y, 0);
                ASSERT_GE(box.width, 1);
                ASSERT_GE(box.height, 1);
                ASSERT_LE(box.x + box.width, width);
                ASSERT_LE(box.y + box.height, height);
                ASSERT_EQ(band.pixels.size(), static_cast<size_t>(box.width * box.height * 4));
                for (int64_t y = 0; y < box.height; ++y) {
                    for (int64_t x = 0; x < box.width; ++x) {
                        const auto at = static_cast<size_t>((box.y + y) * width + box.x + x);
                        banded[at] = pixel_at(band.pixels, static_cast<size_t>(y * box.width + x));
                        ++times[at];
                    }
                }
            }
            int64_t missing = 0;
            int64_t twice = 0;
            int64_t full = 0;
            for (size_t i = 0; i < whole.size(); ++i) {
                missing += whole[i] != 0 && times[i] == 0;
                twice += times[i] > 1;
                full += whole[i] == 0xffcc0000;
            }
            EXPECT_EQ(missing, 0) << "stroke pixels in no band";
            EXPECT_EQ(twice, 0) << "pixels in more than one band";
            EXPECT_GT(full, 0) << "no pixel of the stroke is fully covered";
            EXPECT_TRUE(banded == whole) << "the bands' pixels are not the stroke's";
        }
    }
}

// The extension takes the pixels as Cogl's BGRA_8888_PRE: blue, green, red, alpha, alpha
// premultiplied, whatever the order of the machine the program runs on.
TEST(ShellBands, BytesAreBlueGreenRedAlphaPremultiplied)
{
    const Rgba colour{0x12 / 255.0, 0x34 / 255.0, 0x56 / 255.0, 1.0};
    const LogicalRect monitor{0, 0, 640, 480};
    const auto bands = shell_bands({{100, 100, 200, 100}, colour, 3}, monitor, 1);
    ASSERT_TRUE(bands.has_value());
    ASSERT_FALSE(bands->empty());
    const ShellBand &top = bands->front();
    // Across the middle of the top band's stroke, a full pixel; past its ends, a blended one.
    const auto middle_row = static_cast<size_t>(top.device.height / 2);
    const size_t full = (middle_row * static_cast<size_t>(top.device.width) +
                         static_cast<size_t>(top.device.width / 2)) *
                        4;
    EXPECT_EQ((std::vector<uint8_t>(top.pixels.begin() + static_cast<long>(full),
                                    top.pixels.begin() + static_cast<long>(full) + 4)),
              (std::vector<uint8_t>{0x56, 0x34, 0x12, 0xff}));
}

// An area around the whole monitor: its centre is there, its stroke is not.
TEST(ShellBands, NoStrokeOnTheMonitorIsNoBands)
{
    const auto bands = shell_bands({{-100, -100, 840, 680}, red, 3}, {0, 0, 640, 480}, 1.5);
    ASSERT_TRUE(bands.has_value());
    EXPECT_TRUE(bands->empty());
}

TEST(ShellBands, NothingForAMonitorWiderThanTheExtensionTakes)
{
    const LogicalRect wide{0, 0, 20000, 100};
    EXPECT_FALSE(shell_bands({{10, 10, 19980, 80}, red, 3}, wide, 2).has_value());
    EXPECT_TRUE(shell_bands({{10, 10, 19980, 80}, red, 3}, wide, 1).has_value());
}

} // namespace
