// The frame's device pixels as the Wayland path paints them: at integer scales exactly
// cairo's stroke (what the X11 frame shows at that scale), at fractional scales a sharp
// stroke where the scale puts it.
#include "frame_pixels.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "x11/frame_stroke.h"

namespace
{

const Rgba red{0.8, 0.0, 0.0, 1.0};
const uint32_t full_red = 0xffcc0000;
constexpr LogicalRect output{0, 0, 320, 240};

// The frame on `output` painted band by band into one picture of the output's device
// pixels at `scale`, as the compositor puts the bands' buffers together.
struct Picture {
    int64_t width;
    int64_t height;
    std::vector<uint32_t> pixels;
    uint32_t at(int64_t x, int64_t y) const { return pixels[static_cast<size_t>(y * width + x)]; }
};

bool overlap(const PixelRect &a, const PixelRect &b)
{
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
           b.y < a.y + a.height;
}

Picture paint_bands(const Frame &frame, double scale)
{
    const PixelRect whole = device_box({0, 0, output.width, output.height}, scale);
    Picture picture{whole.width, whole.height,
                    std::vector<uint32_t>(static_cast<size_t>(whole.width * whole.height))};
    const std::vector<PixelRect> bands = frame_bands(frame, output, scale);
    for (size_t i = 0; i < bands.size(); ++i) {
        const PixelRect device = device_box(bands[i], scale);
        for (size_t j = 0; j < i; ++j)
            EXPECT_FALSE(overlap(device, device_box(bands[j], scale)))
                << "bands " << j << ", " << i;
        std::vector<uint32_t> buffer(static_cast<size_t>(device.width * device.height));
        paint_band(frame, output, scale, device, buffer.data(), device.width);
        for (int64_t y = 0; y < device.height; ++y)
            for (int64_t x = 0; x < device.width; ++x)
                picture.pixels[static_cast<size_t>((device.y + y) * picture.width + device.x + x)] =
                    buffer[static_cast<size_t>(y * device.width + x)];
    }
    return picture;
}

// The same frame stroked by cairo, as the X11 frame draws it at an integer scale; with
// `area_units` at the scale, the area is in device pixels, as on X11.
Picture stroke_with_cairo(const Frame &frame, int scale, int area_units = 1)
{
    const int width = output.width * scale;
    const int height = output.height * scale;
    cairo_surface_t *image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t *cr = cairo_create(image);
    cairo_scale(cr, scale, scale);
    stroke_frame(cr, frame, Monitor{output, area_units, static_cast<double>(scale), 0});
    cairo_destroy(cr);
    cairo_surface_flush(image);
    Picture picture{width, height, {}};
    const unsigned char *data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    for (int y = 0; y < height; ++y) {
        const auto *row = reinterpret_cast<const uint32_t *>(data + y * stride);
        picture.pixels.insert(picture.pixels.end(), row, row + width);
    }
    cairo_surface_destroy(image);
    return picture;
}

const Rect areas[] = {
    {20, 30, 200, 150},   // inside the output
    {-40, 100, 200, 300}, // past its left and bottom edges
    {300, -5, 100, 40},   // past its right and top edges
    {50, 60, 5, 5},       // sides that overlap into one block
    {50, 60, 2, 2},       // a path of no size
    {50, 60, 2, 40},      // a path of no width
    {50, 60, 40, 2},      // a path of no height
    {50, 60, 0, 0},       // a path shrunk past nothing
};

// The default red and colours -c may give: each channel on its own, and mixed ones.
const Rgba colours[] = {red,
                        {0.0, 1.0, 0.0, 1.0},
                        {0x12 / 255.0, 0x34 / 255.0, 0xab / 255.0, 1.0},
                        {1.0, 1.0, 1.0, 1.0}};

TEST(FramePixels, AtIntegerScalesAreCairosStroke)
{
    for (const Rect &area : areas) {
        for (const int scale : {1, 2, 3}) {
            for (const Rgba &colour : colours) {
                const std::string what =
                    std::to_string(area.left) + "," + std::to_string(area.top) + " " +
                    std::to_string(area.width) + "x" + std::to_string(area.height) + " at scale " +
                    std::to_string(scale) + " in " + std::to_string(colour.red) + "," +
                    std::to_string(colour.green) + "," + std::to_string(colour.blue);
                SCOPED_TRACE(what);
                const Frame frame{area, colour, 3};
                const Picture painted = paint_bands(frame, scale);
                const Picture stroked = stroke_with_cairo(frame, scale);
                ASSERT_EQ(painted.width, stroked.width);
                ASSERT_EQ(painted.height, stroked.height);
                int64_t differences = 0;
                for (int64_t y = 0; y < painted.height; ++y) {
                    for (int64_t x = 0; x < painted.width; ++x) {
                        if (painted.at(x, y) != stroked.at(x, y) && differences++ < 5)
                            ADD_FAILURE() << "at (" << x << "," << y << ") painted " << std::hex
                                          << painted.at(x, y) << ", cairo " << stroked.at(x, y);
                    }
                }
                EXPECT_EQ(differences, 0);
            }
        }
    }
}

Rect times(const Rect &area, int scale)
{
    const auto s = static_cast<uint32_t>(scale);
    return {area.left * scale, area.top * scale, area.width * s, area.height * s};
}

// The X11 band windows are shaped to the ring and show whatever their window holds there:
// cairo must paint every pixel of the ring, or the server shows black where no compositor
// runs, and nothing outside it, or the frame is cut off.
TEST(FramePixels, X11StrokePaintsEveryPixelOfTheRingAndNoOther)
{
    for (const Rect &logical_area : areas) {
        for (const int scale : {1, 2, 3}) {
            const Rect area = times(logical_area, scale);
            SCOPED_TRACE(std::to_string(area.left) + "," + std::to_string(area.top) + " " +
                         std::to_string(area.width) + "x" + std::to_string(area.height) +
                         " at scale " + std::to_string(scale));
            const Frame frame{area, red, 3};
            const Picture stroked = stroke_with_cairo(frame, scale, scale);
            std::vector<bool> in_ring(stroked.pixels.size(), false);
            const FramePath path = frame_path(area, output, scale, 3);
            for (const PixelRect &band : frame_ring(path, 3, scale, stroked.width, stroked.height))
                for (int64_t y = band.y; y < band.y + band.height; ++y)
                    for (int64_t x = band.x; x < band.x + band.width; ++x)
                        in_ring[static_cast<size_t>(y * stroked.width + x)] = true;
            int64_t differences = 0;
            for (int64_t y = 0; y < stroked.height; ++y) {
                for (int64_t x = 0; x < stroked.width; ++x) {
                    const bool ring = in_ring[static_cast<size_t>(y * stroked.width + x)];
                    const bool painted = stroked.at(x, y) != 0;
                    if (ring != painted && differences++ < 5)
                        ADD_FAILURE() << "at (" << x << "," << y << ") "
                                      << (ring ? "unpainted in the ring" : "painted off it");
                }
            }
            EXPECT_EQ(differences, 0);
        }
    }
}

// An area too thin for the stroke to leave a hollow is framed by a solid bar or block: at
// scale 1 its pixels are fully covered across the area, half covered for the half pixel
// beyond it, at scale 2 fully covered out to one device pixel beyond.
struct FlatCase {
    Rect area; // in device pixels
    int scale;
    PixelRect full; // the fully covered pixels
    PixelRect ring; // every pixel painted
};

TEST(FramePixels, FlatPathsAreSolidBarsAndBlocks)
{
    const FlatCase cases[] = {
        {{50, 60, 2, 2}, 1, {50, 60, 2, 2}, {49, 59, 4, 4}},
        {{50, 60, 2, 8}, 1, {50, 60, 2, 8}, {49, 59, 4, 10}},
        {{50, 60, 8, 2}, 1, {50, 60, 8, 2}, {49, 59, 10, 4}},
        {{100, 120, 4, 4}, 2, {99, 119, 6, 6}, {99, 119, 6, 6}},
        {{50, 60, 1, 2}, 1, {49, 60, 3, 2}, {48, 59, 5, 4}},
    };
    for (const FlatCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.area.width) + "x" + std::to_string(c.area.height) +
                     " at scale " + std::to_string(c.scale));
        const Picture stroked = stroke_with_cairo({c.area, red, 3}, c.scale, c.scale);
        for (int64_t y = 0; y < stroked.height; ++y) {
            for (int64_t x = 0; x < stroked.width; ++x) {
                const auto inside = [x, y](const PixelRect &r) {
                    return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
                };
                const uint32_t pixel = stroked.at(x, y);
                if (inside(c.full))
                    ASSERT_EQ(pixel, full_red) << "at (" << x << "," << y << ")";
                else if (inside(c.ring))
                    ASSERT_TRUE(pixel != 0 && pixel != full_red)
                        << "at (" << x << "," << y << ") " << std::hex << pixel;
                else
                    ASSERT_EQ(pixel, 0u) << "at (" << x << "," << y << ")";
            }
        }
    }
}

// The runs of painted pixels along a line of the picture, as [begin, end) pairs.
template <typename Pixel>
std::vector<std::pair<int64_t, int64_t>> runs(int64_t length, Pixel pixel_at)
{
    std::vector<std::pair<int64_t, int64_t>> found;
    for (int64_t i = 0; i < length; ++i) {
        if (pixel_at(i) == 0)
            continue;
        if (found.empty() || found.back().second != i)
            found.push_back({i, i});
        found.back().second = i + 1;
    }
    return found;
}

// Checks a run of painted pixels against a stroke from layout `low` to `high` at `scale`:
// its ends within a device pixel of those edges', fully covered pixels between them.
template <typename Pixel>
void expect_stroke(const char *what, std::pair<int64_t, int64_t> run, double low, double high,
                   double scale, Pixel pixel_at)
{
    EXPECT_NEAR(static_cast<double>(run.first), low * scale, 1.0) << what << " begins";
    EXPECT_NEAR(static_cast<double>(run.second), high * scale, 1.0) << what << " ends";
    for (int64_t i = run.first + 1; i + 1 < run.second; ++i)
        EXPECT_EQ(pixel_at(i), full_red) << what << " at " << i;
}

TEST(FramePixels, AtFractionalScalesEachStrokeIsSharpWhereTheScalePutsIt)
{
    const Rect fractional_areas[] = {{20, 30, 200, 150}, {21, 33, 201, 151}, {0, 1, 319, 238}};
    for (const Rect &area : fractional_areas) {
        for (const double scale : {1.25, 1.5}) {
            SCOPED_TRACE(std::to_string(area.left) + "," + std::to_string(area.top) + " at scale " +
                         std::to_string(scale));
            const Picture picture = paint_bands({area, red, 3}, scale);
            // The stroke's edges in layout pixels: 1.5 either side of the path, which lies
            // a pixel inside the area.
            const double left = area.left + 1;
            const double right = area.left + area.width - 1.0;
            const double top = area.top + 1;
            const double bottom = area.top + area.height - 1.0;
            const auto middle_x = static_cast<int64_t>((left + right) / 2 * scale);
            const auto middle_y = static_cast<int64_t>((top + bottom) / 2 * scale);
            const auto row = [&](int64_t y) {
                return [&picture, y](int64_t x) { return picture.at(x, y); };
            };
            const auto column = [&](int64_t x) {
                return [&picture, x](int64_t y) { return picture.at(x, y); };
            };

            const auto across = runs(picture.width, row(middle_y));
            ASSERT_EQ(across.size(), 2u) << "strokes across the middle row";
            expect_stroke("left side", across[0], left - 1.5, left + 1.5, scale, row(middle_y));
            expect_stroke("right side", across[1], right - 1.5, right + 1.5, scale, row(middle_y));
            const auto down = runs(picture.height, column(middle_x));
            ASSERT_EQ(down.size(), 2u) << "strokes down the middle column";
            expect_stroke("top side", down[0], top - 1.5, top + 1.5, scale, column(middle_x));
            expect_stroke("bottom side", down[1], bottom - 1.5, bottom + 1.5, scale,
                          column(middle_x));
            // Down the middle of the left side, through the corners and across the
            // seams between bands, the stroke is one.
            const auto x = static_cast<int64_t>(left * scale);
            const auto side = runs(picture.height, column(x));
            ASSERT_EQ(side.size(), 1u) << "strokes down the left side";
            expect_stroke("left side, lengthwise", side[0], top - 1.5, bottom + 1.5, scale,
                          column(x));
        }
    }
}

// A compositor shows a box whose edges are whole device pixels pixel for pixel, however
// it rounds: at 1.25 and 1.5 every band's edges are, and the bands still hold the whole
// stroke, as one painting of the output shows it.
TEST(FrameBands, AtFractionalScalesEveryEdgeIsAWholeDevicePixel)
{
    for (const Rect &area : areas) {
        for (const double scale : {1.25, 1.5, 1.75}) {
            SCOPED_TRACE(std::to_string(area.left) + "," + std::to_string(area.top) + " " +
                         std::to_string(area.width) + "x" + std::to_string(area.height) +
                         " at scale " + std::to_string(scale));
            const Frame frame{area, red, 3};
            for (const PixelRect &band : frame_bands(frame, output, scale)) {
                for (const int64_t edge :
                     {band.x, band.y, band.x + band.width, band.y + band.height}) {
                    const double device = static_cast<double>(edge) * scale;
                    EXPECT_EQ(device, std::round(device)) << "edge at layout " << edge;
                }
            }
            const Picture banded = paint_bands(frame, scale);
            const PixelRect whole = device_box({0, 0, output.width, output.height}, scale);
            std::vector<uint32_t> at_once(static_cast<size_t>(whole.width * whole.height));
            paint_band(frame, output, scale, whole, at_once.data(), whole.width);
            EXPECT_TRUE(banded.pixels == at_once) << "the bands leave out part of the stroke";
        }
    }
}

TEST(FrameBands, GridIsTheFewestLayoutPixelsThatAreWholeDevicePixels)
{
    const std::pair<double, int64_t> cases[] = {
        {1, 1}, {2, 1}, {1.25, 4}, {1.5, 2}, {1.75, 4}, {1.2, 5}, {1.1, 1}, {1000.0 / 999, 1},
    };
    for (const auto &[scale, grid] : cases)
        EXPECT_EQ(whole_device_grid(scale), grid) << "at " << scale;
}

struct ScaleCase {
    const char *what;
    int32_t mode_width, mode_height;
    bool rotated;
    int32_t layout_width, layout_height;
    double scale;
};

TEST(ModeScale, ModeOverLayoutSizeAsTheCompositorSetIt)
{
    const ScaleCase cases[] = {
        {"scale 1", 1280, 720, false, 1280, 720, 1},
        {"scale 2", 2560, 1440, false, 1280, 720, 2},
        {"scale 1.5", 1920, 1080, false, 1280, 720, 1.5},
        {"scale 1.25", 1600, 900, false, 1280, 720, 1.25},
        {"1.5 with the layout size rounded down", 1366, 768, false, 910, 512, 1.5},
        {"a scale no 120th gives", 1000, 1000, false, 999, 999, 1000.0 / 999},
        {"a quarter turn swaps the mode", 1920, 1080, true, 720, 1280, 1.5},
        {"below 1 counts as 1", 640, 360, false, 1280, 720, 1},
        {"no layout size yet", 1280, 720, false, 0, 0, 1},
        {"no mode yet", 0, 0, false, 1280, 720, 1},
    };
    for (const ScaleCase &c : cases)
        EXPECT_DOUBLE_EQ(
            mode_scale(c.mode_width, c.mode_height, c.rotated, c.layout_width, c.layout_height),
            c.scale)
            << c.what;
}

struct BoxCase {
    PixelRect layout;
    double scale;
    PixelRect device;
};

TEST(DeviceBox, EachEdgeRoundedOnItsOwn)
{
    const BoxCase cases[] = {
        {{99, 199, 643, 4}, 1, {99, 199, 643, 4}},
        {{99, 199, 643, 4}, 2, {198, 398, 1286, 8}},
        {{99, 199, 643, 4}, 1.5, {149, 299, 964, 6}}, // 148.5 and 298.5 round up
        {{1, 3, 3, 3}, 1.25, {1, 4, 4, 4}},           // 1.25..5, 3.75..7.5
    };
    for (const BoxCase &c : cases) {
        const PixelRect got = device_box(c.layout, c.scale);
        EXPECT_EQ((std::vector<int64_t>{got.x, got.y, got.width, got.height}),
                  (std::vector<int64_t>{c.device.x, c.device.y, c.device.width, c.device.height}))
            << "layout " << c.layout.x << "," << c.layout.y << " " << c.layout.width << "x"
            << c.layout.height << " at " << c.scale;
    }
}

} // namespace
