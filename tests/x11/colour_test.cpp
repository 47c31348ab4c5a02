// -c on X11: the stroke in the caller's colour, covering exactly the pixels the default red
// covers and blending its edges by the same share; and kept when -f moves the frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "support/desktop.h"

namespace
{

using test::desktop;
using test::patience;
using test::Rgb;

// The six pixels across each side of the area 100x200 640x480, from outside to inside.
std::vector<Rgb> across_the_sides(const test::XServer &server)
{
    struct Edge {
        int x, y, dx, dy;
    };
    const Edge edges[] = {{98, 440, 1, 0}, {741, 440, -1, 0}, {420, 198, 0, 1}, {420, 681, 0, -1}};
    const test::Screenshot shot = server.screenshot();
    std::vector<Rgb> pixels;
    for (const Edge &edge : edges)
        for (int i = 0; i < 6; ++i)
            pixels.push_back(shot.pixel(edge.x + i * edge.dx, edge.y + i * edge.dy));
    return pixels;
}

// The pixels across the sides once the stroke's fully covered ones show `colour`: on a
// composited screen they reach it a little after the X server has taken the paint.
std::vector<Rgb> across_the_sides_in(const test::XServer &server, const Rgb &colour)
{
    std::vector<Rgb> pixels;
    test::eventually(
        [&] {
            pixels = across_the_sides(server);
            for (size_t i = 0; i < pixels.size(); i += 6)
                if (!(pixels[i + 2] == colour) || !(pixels[i + 3] == colour))
                    return false;
            return true;
        },
        patience);
    return pixels;
}

// How much of each pixel the default red covers, from 0 to 1.
std::vector<double> red_cover(const std::vector<Rgb> &pixels)
{
    std::vector<double> cover;
    for (const Rgb &pixel : pixels)
        cover.push_back((pixel.red - desktop.red) /
                        static_cast<double>(test::frame_red.red - desktop.red));
    return cover;
}

// Checks that each pixel is `colour` over the desktop at the red's cover: exactly where
// that is none or all, within rounding where it blends.
void expect_cover_in(const std::vector<Rgb> &pixels, const std::vector<double> &cover,
                     const Rgb &colour)
{
    ASSERT_EQ(pixels.size(), cover.size());
    for (size_t i = 0; i < pixels.size(); ++i) {
        const double a = cover[i];
        const auto blend = [a](int over, int under) { return under + a * (over - under); };
        const Rgb &p = pixels[i];
        const double tolerance = a == 0 || a == 1 ? 0 : 1.5;
        EXPECT_TRUE(std::abs(p.red - blend(colour.red, desktop.red)) <= tolerance &&
                    std::abs(p.green - blend(colour.green, desktop.green)) <= tolerance &&
                    std::abs(p.blue - blend(colour.blue, desktop.blue)) <= tolerance)
            << "pixel " << i % 6 << " across side " << i / 6 << " is " << test::describe(p)
            << ", the red covers " << a;
    }
}

// The default red's cover across the sides, as the program shows it without -c.
std::vector<double> default_cover(const test::XServer &server)
{
    auto program = test::run_on(server, {"-n", "-p", "100x200", "-s", "640x480"});
    EXPECT_TRUE(program->wait_for_out("shown\n", patience)) << program->err();
    const std::vector<double> cover = red_cover(across_the_sides_in(server, test::frame_red));
    const std::vector<double> expected{0, 0.5, 1, 1, 0.5, 0};
    for (size_t i = 0; i < cover.size(); ++i)
        EXPECT_NEAR(cover[i], expected[i % 6], 0.1) << "the red across side " << i / 6;
    program.reset();
    EXPECT_TRUE(test::eventually([&] { return server.mapped_windows().empty(); }, patience));
    return cover;
}

using Colour = test::CompositedDesktop;

TEST_F(Colour, StrokeIsInTheColourGivenCoveringWhatTheRedCovers)
{
    struct Case {
        const char *value;
        Rgb colour;
    };
    const Case cases[] = {
        {"00ff00", {0, 255, 0}},
        {"#3366CC", {0x33, 0x66, 0xcc}},
        {"#fFfFfF", {255, 255, 255}},
        {"cc0000", test::frame_red},
    };
    const std::vector<double> cover = default_cover(*server);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        auto program =
            test::run_on(*server, {"-c", c.value, "-n", "-p", "100x200", "-s", "640x480"});
        ASSERT_TRUE(program->wait_for_out("shown\n", patience)) << program->err();
        expect_cover_in(across_the_sides_in(*server, c.colour), cover, c.colour);
        EXPECT_EQ(server->pixel(420, 440), desktop);
        EXPECT_EQ(program->err(), "");
        program.reset();
        EXPECT_TRUE(test::eventually([] { return server->mapped_windows().empty(); }, patience));
    }
}

TEST_F(Colour, MovedFrameKeepsItsColour)
{
    const std::vector<double> cover = default_cover(*server);
    const Rgb blue{0x20, 0x40, 0xff};
    test::Pipe pipe;
    auto program = test::run_with_descriptor(
        pipe.read_end, "<&", {"-f", "-n", "-c", "2040ff", "-p", "900x100", "-s", "300x300"},
        server->environment());
    pipe.close_read();
    ASSERT_TRUE(program->wait_for_out("shown\n", patience)) << program->err();
    ASSERT_TRUE(pipe.write_all("100,200 640x480\n"));
    ASSERT_TRUE(program->wait_for_out("shown\nshown\n", patience)) << program->err();
    expect_cover_in(across_the_sides_in(*server, blue), cover, blue);
}

TEST_F(Colour, BadColourIsTheCommandLinesMistake)
{
    for (const char *value : {"red", "#12345", "1234567", "#gg0000", ""}) {
        SCOPED_TRACE(value);
        auto program = test::run_on(*server, {"-c", value, "-p", "100x200", "-s", "640x480"});
        const auto status = program->wait_for_exit(patience);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(test::exit_code(*status), 255);
        EXPECT_EQ(program->err(),
                  std::string("areaframe: failed reading colour from ") + value + "\n");
        EXPECT_TRUE(server->mapped_windows().empty());
    }
}

} // namespace
