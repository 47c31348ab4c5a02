// The program on a real X server with a compositor: where the frame's pixels land, what
// kind of window carries them, and how the display's shortcomings are reported.
#include <gtest/gtest.h>

#include <csignal>
#include <set>

#include "support/desktop.h"

namespace
{

using test::Cover;
using test::desktop;
using test::frame_red;
using test::milliseconds;
using test::patience;
using test::Rgb;

using Composited = test::CompositedDesktop;

TEST_F(Composited, StrokeCoversTheAreaEdgesAsDrawn)
{
    auto program = show_frame();
    // Area x 100..740, y 200..680; the 3-pixel stroke spans 99.5..102.5 and 737.5..740.5
    // across, 199.5..202.5 and 677.5..680.5 down: outside, half, full, full, half, inside.
    const std::vector<Cover> across{Cover::none, Cover::part, Cover::full,
                                    Cover::full, Cover::part, Cover::none};
    struct Edge {
        const char *name;
        int x, y, dx, dy; // first probe and the step towards the area's inside
    };
    const Edge edges[] = {
        {"left", 98, 440, 1, 0},
        {"right", 741, 440, -1, 0},
        {"top", 420, 198, 0, 1},
        {"bottom", 420, 681, 0, -1},
    };
    for (const Edge &edge : edges)
        test::expect_cover(*server, edge.name, edge.x, edge.y, edge.dx, edge.dy, across);
    for (const auto &[x, y] : {std::pair{420, 440}, std::pair{104, 204}, std::pair{1500, 900}})
        EXPECT_EQ(server->pixel(x, y), desktop) << "at (" << x << "," << y << ")";
    EXPECT_EQ(program->err(), "");
}

// The worked example's ring at scale 1 as its bands: the stroke touches the pixels from
// one outside the area to three inside it, top and bottom across the whole width.
const std::vector<test::Box> worked_example_bands{
    {99, 199, 642, 4}, {99, 203, 4, 474}, {737, 203, 4, 474}, {99, 677, 642, 4}};

TEST_F(Composited, BandWindowsCoverTheRingAndLetClicksThrough)
{
    auto program = show_frame();
    std::vector<test::WindowFacts> windows;
    EXPECT_TRUE(test::eventually(
        [&] {
            windows = server->mapped_windows();
            return windows.size() == worked_example_bands.size();
        },
        patience));
    EXPECT_EQ(test::unlike_bands(windows), "");
    EXPECT_EQ(test::boxes_of(windows), worked_example_bands);

    // Inside the area and on the stroke itself, the click lands on the desktop below.
    for (const auto &[x, y] : {std::pair{420, 440}, std::pair{100, 440}}) {
        server->click(x, y);
        EXPECT_TRUE(test::eventually([] { return server->backdrop_clicked(); }, patience))
            << "click at (" << x << "," << y << ")";
    }
}

// The ids of windows.
std::set<Window> ids_of(const std::vector<test::WindowFacts> &windows)
{
    std::set<Window> ids;
    for (const test::WindowFacts &window : windows)
        ids.insert(window.id);
    return ids;
}

// A frame moved while it is shown (-f's lines): on the same monitor its windows are moved,
// not made again, and only as many are made or destroyed as the band count changes;
// nothing of the frame stays behind.
TEST_F(Composited, MovedFrameKeepsItsWindowsAndLeavesNothingBehind)
{
    test::Pipe areas;
    auto program = test::run_with_descriptor(areas.read_end, "<&", {"-f"}, server->environment());
    areas.close_read();
    std::vector<test::WindowFacts> windows;
    const auto move_to = [&](const std::string &area, const std::vector<test::Box> &bands) {
        areas.write_all(area + "\n");
        return test::eventually(
            [&] {
                windows = server->mapped_windows();
                return test::boxes_of(windows) == bands;
            },
            patience);
    };

    ASSERT_TRUE(move_to("100x200 640x480", worked_example_bands)) << program->err();
    const std::set<Window> first = ids_of(windows);
    ASSERT_TRUE(server->wait_for_pixel(100, 440, frame_red, patience));

    // Elsewhere on the monitor, the same four windows.
    const std::vector<test::Box> moved{
        {299, 99, 202, 4}, {299, 103, 4, 294}, {497, 103, 4, 294}, {299, 397, 202, 4}};
    ASSERT_TRUE(move_to("300x100 200x300", moved)) << program->err();
    EXPECT_EQ(ids_of(windows), first);
    EXPECT_EQ(test::unlike_bands(windows), "");
    EXPECT_TRUE(server->wait_for_pixel(300, 250, frame_red, patience));
    EXPECT_TRUE(server->wait_for_pixel(100, 440, desktop, patience)) << "the old frame stays";
    for (const auto &[x, y] : {std::pair{300, 98}, std::pair{450, 250}, std::pair{739, 440}})
        EXPECT_EQ(server->pixel(x, y), desktop) << "at (" << x << "," << y << ")";

    // A block where the sides meet: one of the four windows, the others destroyed.
    ASSERT_TRUE(move_to("300x100 4x4", {{299, 99, 6, 6}})) << program->err();
    EXPECT_EQ(first.count(windows.at(0).id), 1u);
    EXPECT_TRUE(server->wait_for_pixel(301, 101, frame_red, patience));
    EXPECT_TRUE(server->wait_for_pixel(300, 250, desktop, patience));

    // Back to four bands, and to the first place.
    ASSERT_TRUE(move_to("100x200 640x480", worked_example_bands)) << program->err();
    EXPECT_TRUE(server->wait_for_pixel(100, 440, frame_red, patience));
    EXPECT_TRUE(server->wait_for_pixel(301, 101, desktop, patience));
    EXPECT_EQ(program->err(), "");
}

TEST_F(Composited, ScaleBelowOneFromTheEnvironmentIsTakenAsOne)
{
    for (const char *scale : {"-1", "0", "two"}) {
        SCOPED_TRACE(std::string("GDK_SCALE=") + scale);
        auto program =
            test::run_on(*server, {"-n", "-p", "100x200", "-s", "640x480"}, {{"GDK_SCALE", scale}});
        ASSERT_TRUE(program->wait_for_out("shown\n", patience)) << program->err();
        ASSERT_TRUE(server->wait_for_pixel(100, 440, frame_red, patience));
        const std::vector<Cover> across{Cover::none, Cover::part, Cover::full,
                                        Cover::full, Cover::part, Cover::none};
        test::expect_cover(*server, "left", 98, 440, 1, 0, across);
        test::expect_cover(*server, "top", 420, 198, 0, 1, across);
        EXPECT_EQ(test::boxes_of(server->mapped_windows()), worked_example_bands);
        EXPECT_EQ(program->err(), "");
        program.reset();
        ASSERT_TRUE(test::eventually([] { return server->mapped_windows().empty(); }, patience));
    }
}

TEST_F(Composited, EveryRepaintRaisesTheFrameAgain)
{
    auto program = show_frame();
    const auto bands = server->mapped_windows();
    // A menu-like window mapped later covers the left side of the frame and a corner...
    const Rgb green{0, 160, 0};
    const Window menu = server->cover(80, 180, 60, 300, green);
    ASSERT_TRUE(server->wait_for_pixel(100, 440, green, patience));
    // ...until a band is exposed and repaints, which puts the whole frame back on top: the
    // band exposed and those it meets at the corner.
    for (const test::WindowFacts &band : bands)
        if (band.x > 400) // the right band, which the menu does not cover
            server->expose(band.id);
    for (const auto &[x, y] : {std::pair{100, 440}, std::pair{100, 200}, std::pair{120, 200}})
        EXPECT_TRUE(server->wait_for_pixel(x, y, frame_red, patience))
            << "at (" << x << "," << y << ")";
    EXPECT_EQ(server->pixel(120, 440), green); // the menu still shows through the area
    XDestroyWindow(server->display(), menu);
}

TEST_F(Composited, CompletesTheStartersStartupNotification)
{
    server->watch_startup_messages();
    auto program = test::run_on(*server, {"-p", "100x200", "-s", "640x480"},
                                {{"DESKTOP_STARTUP_ID", "areaframe-test-42"}});
    EXPECT_EQ(server->next_startup_message(patience), "remove: ID=\"areaframe-test-42\"");
}

TEST_F(Composited, LastAcceptedPositionAndSizeWin)
{
    auto program = show_frame({"-p", "500x500", "-s", "10x10", "-p", "100x200", "-s", "640x480"});
    EXPECT_EQ(server->pixel(500, 505), desktop);
    EXPECT_EQ(server->pixel(739, 440), frame_red);
}

TEST_F(Composited, SignalsEndTheShownFrameByTheirDefaultAction)
{
    for (const int sig : {SIGTERM, SIGINT, SIGQUIT}) {
        SCOPED_TRACE(strsignal(sig));
        auto program = show_frame();
        program->send(sig);
        const auto status = program->wait_for_exit(patience);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(test::exit_code(*status), -sig);
        EXPECT_TRUE(server->wait_for_pixel(100, 440, desktop, patience));
    }
}

TEST_F(Composited, CentreOnTheExcludedLowBoundFindsNoMonitor)
{
    // Centre (0, 0) lies on the monitor's excluded top-left bound; centre (1, 1) is inside.
    auto lost = test::run_on(*server, {"-p", "0x0", "-s", "1x1"});
    ASSERT_TRUE(lost->wait_for_err("areaframe: could not identify monitor\n", patience));
    EXPECT_FALSE(lost->wait_for_exit(milliseconds(300)).has_value());
    EXPECT_TRUE(server->mapped_windows().empty());
    EXPECT_EQ(lost->err(), "areaframe: could not identify monitor\n");

    auto found = test::run_on(*server, {"-p", "0x0", "-s", "2x2"});
    // The stroke covers the whole area and more: one block, cut at the monitor's corner.
    EXPECT_TRUE(test::eventually(
        [] {
            return test::boxes_of(server->mapped_windows()) == std::vector<test::Box>{{0, 0, 3, 3}};
        },
        patience));
    EXPECT_EQ(found->err(), "");
}

} // namespace
