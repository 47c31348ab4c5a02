// Changes of the X screen under a shown frame: the compositor going away and coming back,
// a compositor that draws shadows, monitors that grow, move away and come back, and a
// desktop that switches its compositing off and on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "support/desktop.h"

namespace
{

using test::Cover;
using test::desktop;
using test::frame_red;
using test::milliseconds;
using test::Output;
using test::patience;
using test::Rgb;
using test::Screenshot;

const Cover none = Cover::none;
const Cover part = Cover::part;
const Cover full = Cover::full;
const std::vector<Cover> across_an_edge{none, part, full, full, part, none};
const std::string lost_monitor = "areaframe: could not identify monitor\n";

// Where the screens differ, as a short list for a failure message; empty where they agree.
// `same` says whether a pixel of `now` is right given the same pixel of `before`.
template <typename Same>
std::string differences(const Screenshot &before, const Screenshot &now, Same same)
{
    if (before.width != now.width || before.height != now.height)
        return "the screen's size changed";
    std::ostringstream list;
    int count = 0;
    for (int y = 0; y < now.height; ++y) {
        for (int x = 0; x < now.width; ++x) {
            if (same(before.at(x, y), now.at(x, y)))
                continue;
            if (++count <= 8)
                list << " (" << x << "," << y << ") " << describe(before.at(x, y)) << " -> "
                     << describe(now.at(x, y)) << ";";
        }
    }
    return count == 0 ? "" : std::to_string(count) + " pixels differ:" + list.str();
}

// The screen without a compositor, given the composited one: what showed the desktop
// still does, the stroke's full pixels are still red, and its partly covered pixels show
// the window's own premultiplied red, not the desktop.
bool as_uncomposited(const Rgb &composited, const Rgb &now)
{
    if (composited == desktop || composited == frame_red)
        return now == composited;
    return now.green == 0 && now.blue == 0 && now.red > 0 && now.red < frame_red.red;
}

bool identical(const Rgb &a, const Rgb &b)
{
    return a == b;
}

// Waits until the screen stands in the relation `same` to `before`; says where it did not.
template <typename Same>
std::string wait_for_screen(const test::XServer &server, const Screenshot &before, Same same)
{
    std::string last;
    test::eventually(
        [&] {
            last = differences(before, server.screenshot(), same);
            return last.empty();
        },
        patience);
    return last;
}

// Where the stroke around an area (scale 1, each side at least 4 pixels) may touch: from
// one pixel outside the area to three pixels inside it.
bool near_the_ring(int left, int top, int width, int height, int x, int y)
{
    const int right = left + width;
    const int bottom = top + height;
    const bool in_outer = x >= left - 1 && x <= right && y >= top - 1 && y <= bottom;
    const bool in_inner = x >= left + 3 && x <= right - 4 && y >= top + 3 && y <= bottom - 4;
    return in_outer && !in_inner;
}

// Every pixel of the screen away from the worked example's ring shows the desktop.
std::string stains_beside_the_ring(const Screenshot &shot)
{
    std::ostringstream list;
    int count = 0;
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            if (near_the_ring(100, 200, 640, 480, x, y) || shot.at(x, y) == desktop)
                continue;
            if (++count <= 8)
                list << " (" << x << "," << y << ") " << describe(shot.at(x, y)) << ";";
        }
    }
    return count == 0 ? "" : std::to_string(count) + " pixels are not the desktop:" + list.str();
}

// The frame's band windows as a caller could see them: where each lies, top to bottom and
// left to right, and how any of them differs from a band.
std::string the_bands(const test::XServer &server)
{
    const auto windows = server.mapped_windows();
    std::ostringstream facts;
    for (const test::Box &box : test::boxes_of(windows))
        facts << box << " ";
    facts << test::unlike_bands(windows);
    return facts.str();
}

void expect_worked_example_edges(const test::XServer &server)
{
    test::expect_cover(server, "left edge", 98, 440, 1, 0, across_an_edge);
    test::expect_cover(server, "right edge", 741, 440, -1, 0, across_an_edge);
    test::expect_cover(server, "top edge", 420, 198, 0, 1, across_an_edge);
    test::expect_cover(server, "bottom edge", 420, 681, 0, -1, across_an_edge);
}

// The shared composited Xvfb; a test that stops its compositor starts it again.
class CompositorChanges : public test::CompositedDesktop
{
protected:
    void TearDown() override
    {
        if (!server->composited())
            server->start_compositor();
        CompositedDesktop::TearDown();
    }
};

TEST_F(CompositorChanges, WithoutTheCompositorOnlyTheRingCoversTheDesktop)
{
    struct Case {
        const char *what;
        std::vector<std::string> args;
        test::Environment env;
        int x, y, dx, dy; // a row of pixels across the stroke, from outside it
        std::vector<Cover> row;
    };
    const Case cases[] = {
        {"worked example", {"-p", "100x200", "-s", "640x480"}, {}, 98, 440, 1, 0, across_an_edge},
        {"width 0",
         {"-p", "300x300", "-s", "0x100"},
         {},
         296,
         350,
         1,
         0,
         {none, part, full, full, full, full, part, none}},
        {"height 1",
         {"-p", "300x600", "-s", "100x1"},
         {},
         350,
         597,
         0,
         1,
         {none, part, full, full, full, part, none}},
        {"cut off at the right edge",
         {"-p", "1800x500", "-s", "200x100"},
         {},
         1919,
         498,
         0,
         1,
         across_an_edge},
        {"scale 2",
         {"-p", "201x201", "-s", "641x481"},
         {{"GDK_SCALE", "2"}},
         197,
         440,
         1,
         0,
         {none, none, full, full, full, full, full, full, none}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto program = test::run_on(*server, c.args, c.env);
        const int first_full =
            static_cast<int>(std::find(c.row.begin(), c.row.end(), full) - c.row.begin());
        ASSERT_TRUE(server->wait_for_pixel(c.x + first_full * c.dx, c.y + first_full * c.dy,
                                           frame_red, patience))
            << program->err();
        test::expect_cover(*server, "composited", c.x, c.y, c.dx, c.dy, c.row);
        const Screenshot composited = server->screenshot();

        server->stop_compositor();
        EXPECT_EQ(wait_for_screen(*server, composited, as_uncomposited), "")
            << "without the compositor";
        server->start_compositor();
        EXPECT_EQ(wait_for_screen(*server, composited, identical), "")
            << "with the compositor back";
        EXPECT_EQ(program->err(), "");
        program.reset();
        ASSERT_TRUE(test::eventually([] { return server->mapped_windows().empty(); }, patience));
    }
}

TEST_F(CompositorChanges, LateCompositorBlendsTheFrameShownBeforeIt)
{
    server->stop_compositor();
    auto program = test::run_on(*server, {"-p", "100x200", "-s", "640x480"});
    ASSERT_TRUE(server->wait_for_pixel(100, 440, frame_red, patience)) << program->err();
    const Rgb unblended = server->pixel(99, 440);
    EXPECT_TRUE(unblended.red > 0 && unblended.green == 0 && unblended.blue == 0)
        << describe(unblended);

    server->start_compositor();
    ASSERT_TRUE(test::eventually([] { return server->pixel(99, 440).blue > 0; }, patience))
        << "the frame is not blended once the screen is composited: "
        << describe(server->pixel(99, 440));
    EXPECT_EQ(the_bands(*server), "642x4+99+199 4x474+99+203 4x474+737+203 642x4+99+677 ");
    expect_worked_example_edges(*server);
    EXPECT_EQ(server->pixel(420, 440), desktop);
    EXPECT_EQ(program->err(), "");
}

TEST_F(CompositorChanges, WindowAsksCompositorsForNoShadow)
{
    auto program = show_frame();
    const auto windows = server->mapped_windows();
    ASSERT_EQ(windows.size(), 4u);
    for (const test::WindowFacts &band : windows) {
        const test::Property shadow = server->property(band.id, "_COMPTON_SHADOW");
        EXPECT_EQ(shadow.type, "CARDINAL");
        EXPECT_EQ(shadow.format, 32);
        EXPECT_EQ(shadow.values, std::vector<long>{0});
    }
}

// Xorg with the dummy driver, shared by the tests whose monitors change under the frame.
using ChangingMonitors = test::MultiHeadDesktop;

TEST_F(ChangingMonitors, ShadowingCompositorDrawsNoShadowOfTheFrame)
{
    show_desktop({{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}},
                 {"picom", "--config", "/dev/null", "--backend", "xrender", "--shadow"});
    auto program = test::run_on(*server, {"-p", "100x200", "-s", "640x480"});
    ASSERT_TRUE(server->wait_for_pixel(100, 440, frame_red, patience)) << program->err();
    // Neither on the neighbouring monitor along the shared edge nor around the ring.
    EXPECT_EQ(stains_beside_the_ring(server->screenshot()), "");
    expect_worked_example_edges(*server);
}

TEST_F(ChangingMonitors, GrownMonitorShowsTheWholeFrame)
{
    // Below the first monitor a second keeps the screen's size, so the desktop stays whole.
    show_desktop({{0, 0, 1280, 720}, {0, 720, 1920, 480}});
    // Centre (1250, 350) on the first monitor; the right part, up to x 1400, is cut off.
    auto program = test::run_on(*server, {"-p", "1100x300", "-s", "300x100"});
    ASSERT_TRUE(server->wait_for_pixel(1100, 350, frame_red, patience)) << program->err();
    test::expect_cover(*server, "right edge, cut off", 1401, 350, -1, 0,
                       {none, none, none, none, none, none});
    // Three bands: the right one lies past the monitor's edge.
    EXPECT_EQ(the_bands(*server), "181x4+1099+299 4x94+1099+303 181x4+1099+397 ");

    server->lay_out({{0, 0, 1920, 720}, {0, 720, 1920, 480}});
    const std::string grown = "302x4+1099+299 4x94+1099+303 4x94+1397+303 302x4+1099+397 ";
    EXPECT_TRUE(test::eventually([&] { return the_bands(*server) == grown; }, patience))
        << "the bands did not follow their monitor: " << the_bands(*server);
    EXPECT_TRUE(server->wait_for_pixel(1398, 350, frame_red, patience));
    test::expect_cover(*server, "right edge", 1401, 350, -1, 0, across_an_edge);
    test::expect_cover(*server, "top edge past the old monitor edge", 1350, 298, 0, 1,
                       across_an_edge);
    test::expect_cover(*server, "left edge", 1098, 350, 1, 0, across_an_edge);
    EXPECT_EQ(program->err(), "");
}

TEST_F(ChangingMonitors, FrameLeavesWithItsMonitorAndComesBackWithIt)
{
    // The second monitor holds the centre (2500, 200) at first; moved down by 360 or by
    // 300 it no longer does, and no other monitor does. The screen keeps its size.
    const std::vector<Output> holding{{0, 0, 1920, 1080}, {1920, 0, 1280, 720}};
    const std::vector<Output> moved_away{{0, 0, 1920, 1080}, {1920, 360, 1280, 720}};
    const std::vector<Output> further{{0, 0, 1920, 1080}, {1920, 300, 1280, 720}};
    show_desktop(holding);
    auto program = test::run_on(*server, {"-p", "2400x100", "-s", "200x200"});
    ASSERT_TRUE(server->wait_for_pixel(2400, 200, frame_red, patience)) << program->err();
    const Screenshot shown = server->screenshot();

    server->lay_out(moved_away);
    EXPECT_TRUE(program->wait_for_err(lost_monitor, patience));
    EXPECT_TRUE(test::eventually([] { return server->mapped_windows().empty(); }, patience))
        << "a window is still mapped";
    server->lay_out(further);

    server->lay_out(holding);
    EXPECT_EQ(wait_for_screen(*server, shown, identical), "") << "the frame is not back";
    // Events arrive in order, so the frame's return follows whatever the move further did.
    EXPECT_EQ(program->err(), lost_monitor) << "one message for one loss";

    server->lay_out(moved_away);
    EXPECT_TRUE(program->wait_for_err(lost_monitor + lost_monitor, patience))
        << "a second loss is reported again; the program said: " << program->err();
    EXPECT_TRUE(test::eventually([] { return server->mapped_windows().empty(); }, patience));
    EXPECT_EQ(program->err(), lost_monitor + lost_monitor);
}

// A real desktop's compositor switched off and on under the frame.
TEST(Xfwm4Desktop, CompositingSwitchedOffLeavesOnlyTheRingAndOnAgainTheFrame)
{
    auto server = test::XServer::xvfb(1920, 1080);
    std::string why;
    auto xfwm4 = test::Xfwm4::start(*server, why);
    if (!xfwm4 && std::getenv("AREAFRAME_REQUIRE_XORG") != nullptr)
        FAIL() << "xfwm4 did not start: " << why;
    if (!xfwm4)
        GTEST_SKIP() << "xfwm4 cannot start here: " << why;
    server->paint_root(desktop);
    ASSERT_TRUE(server->wait_for_pixel(1919, 1079, desktop, patience));

    auto program = test::run_on(*server, {"-p", "100x200", "-s", "640x480"});
    ASSERT_TRUE(server->wait_for_pixel(100, 440, frame_red, patience)) << program->err();
    expect_worked_example_edges(*server);
    const Screenshot composited = server->screenshot();
    EXPECT_EQ(stains_beside_the_ring(composited), "");

    ASSERT_TRUE(xfwm4->set_compositing(false));
    EXPECT_EQ(wait_for_screen(*server, composited, as_uncomposited), "") << "with compositing off";
    ASSERT_TRUE(xfwm4->set_compositing(true));
    EXPECT_EQ(wait_for_screen(*server, composited, identical), "") << "with compositing on again";
    EXPECT_EQ(program->err(), "");
}

} // namespace
