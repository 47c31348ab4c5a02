// The program on a real multi-head X server (Xorg with the dummy driver): the frame lands
// on the right monitor, at the right place and thickness, for every layout and scale.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "support/desktop.h"

namespace
{

using test::Cover;
using test::desktop;
using test::frame_red;
using test::milliseconds;
using test::Monitor;
using test::Output;
using test::patience;

const Cover none = Cover::none;
const Cover part = Cover::part;
const Cover full = Cover::full;
const test::Environment scale_2{{"GDK_SCALE", "2"}};

class Monitors : public test::MultiHeadDesktop
{
protected:
    // Where the frame's band windows lie together (device pixels), once it has mapped them.
    static std::vector<int> window_of(const std::unique_ptr<test::Process> &program)
    {
        if (!test::eventually([] { return !server->mapped_windows().empty(); }, patience)) {
            ADD_FAILURE() << "no window mapped; the program said: " << program->err();
            return {};
        }
        const auto bands = server->mapped_windows();
        EXPECT_EQ(test::unlike_bands(bands), "");
        const test::Box box = test::bounds_of(bands);
        return {box.x, box.y, box.width, box.height};
    }

    static std::vector<int> window_for(const std::vector<std::string> &args,
                                       const test::Environment &env = {})
    {
        auto program = test::run_on(*server, args, env);
        return window_of(program);
    }
};

// Where the band windows of the frame of an area lie together on a monitor (device
// geometry) at a scale: from one logical pixel outside the area (its values halved on
// their own) to one past it, cut at the monitor's edges.
std::vector<int> ring_on(const std::vector<int> &monitor, int left, int top, int width, int height,
                         int scale = 1)
{
    if (monitor.empty())
        return {};
    const int x0 = std::max(scale * (left / scale - 1), monitor[0]);
    const int y0 = std::max(scale * (top / scale - 1), monitor[1]);
    const int x1 = std::min(scale * (left / scale + width / scale + 1), monitor[0] + monitor[2]);
    const int y1 = std::min(scale * (top / scale + height / scale + 1), monitor[1] + monitor[3]);
    return {x0, y0, x1 - x0, y1 - y0};
}

// The first monitor in GDK's order whose device area holds a point, as device geometry.
std::vector<int> first_holding(const std::vector<Monitor> &monitors, int x, int y)
{
    for (const Monitor &m : monitors) {
        const int s = m.scale;
        if (s * m.x < x && x <= s * (m.x + m.width) && s * m.y < y && y <= s * (m.y + m.height))
            return {s * m.x, s * m.y, s * m.width, s * m.height};
    }
    return {};
}

TEST_F(Monitors, SideBySideTheSharedEdgeBelongsToTheLeftMonitor)
{
    show_desktop({{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}});
    ASSERT_EQ(server->gdk_monitors(),
              (std::vector<Monitor>{{0, 0, 1920, 1080, 1}, {1920, 0, 1920, 1080, 1}}));

    // Centre x 1920 lies on monitor 0's included right bound.
    EXPECT_EQ(window_for({"-p", "1900x500", "-s", "40x100"}),
              (std::vector<int>{1899, 499, 21, 102}));
    ASSERT_TRUE(test::eventually([] { return server->mapped_windows().empty(); }, patience));

    // Centre x 1921 selects monitor 1; the part of the frame over monitor 0 is cut off.
    auto program = test::run_on(*server, {"-p", "1901x500", "-s", "40x100"});
    EXPECT_EQ(window_of(program), (std::vector<int>{1920, 499, 22, 102}));
    ASSERT_TRUE(server->wait_for_pixel(1939, 550, frame_red, patience));
    test::expect_cover(*server, "right edge", 1942, 550, -1, 0,
                       {none, part, full, full, part, none});
    test::expect_cover(*server, "top edge on monitor 1", 1930, 498, 0, 1,
                       {none, part, full, full, part, none});
    test::expect_cover(*server, "top edge over monitor 0", 1910, 498, 0, 1,
                       {none, none, none, none, none, none});
    test::expect_cover(*server, "left edge over monitor 0", 1898, 550, 1, 0,
                       {none, none, none, none, none, none});
}

TEST_F(Monitors, AreaCrossingIntoTheNextMonitorIsFramedOnlyOnItsOwn)
{
    show_desktop({{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}});
    // Centre (1900, 350) is on monitor 0; the area reaches to x 2100 on monitor 1.
    auto program = test::run_on(*server, {"-p", "1700x200", "-s", "400x300"});
    EXPECT_EQ(window_of(program), (std::vector<int>{1699, 199, 221, 302}));
    ASSERT_TRUE(server->wait_for_pixel(1700, 350, frame_red, patience));
    test::expect_cover(*server, "left edge", 1698, 350, 1, 0, {none, part, full, full, part, none});
    test::expect_cover(*server, "top edge up to the monitor's edge", 1919, 198, 0, 1,
                       {none, part, full, full, part, none});
    test::expect_cover(*server, "top edge past the monitor's edge", 1920, 198, 0, 1,
                       {none, none, none, none, none, none});
    test::expect_cover(*server, "right edge on monitor 1", 2096, 350, 1, 0,
                       {none, none, none, none, none, none});
}

TEST_F(Monitors, OverlappingOrMirroredTheLowerIndexWins)
{
    // Each area reaches past an edge of the second monitor, where its frame would be cut.
    struct Layout {
        const char *what;
        std::vector<Output> outputs;
        std::pair<int, int> shared_centre;
        std::pair<int, int> size;
    };
    const Layout layouts[] = {
        {"overlapping", {{0, 0, 1920, 1080}, {1280, 540, 1280, 720}}, {1500, 700}, {600, 20}},
        {"mirrored", {{0, 0, 1920, 1080}, {0, 0, 1280, 720}}, {600, 400}, {20, 660}},
    };
    for (const Layout &layout : layouts) {
        SCOPED_TRACE(layout.what);
        show_desktop(layout.outputs);
        const auto monitors = server->gdk_monitors();
        ASSERT_EQ(monitors.size(), 2u);
        const auto [x, y] = layout.shared_centre;
        // The centre lies on both monitors, so only the order decides.
        for (const Monitor &m : monitors)
            ASSERT_FALSE(first_holding({m}, x, y).empty());
        const auto [width, height] = layout.size;
        const int left = x - width / 2;
        const int top = y - height / 2;
        const std::string position = std::to_string(left) + "x" + std::to_string(top);
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        EXPECT_EQ(window_for({"-p", position, "-s", size}),
                  ring_on(first_holding(monitors, x, y), left, top, width, height));
        EXPECT_NE(ring_on(first_holding({monitors[0]}, x, y), left, top, width, height),
                  ring_on(first_holding({monitors[1]}, x, y), left, top, width, height))
            << "the monitors would frame the area alike";
        ASSERT_TRUE(test::eventually([] { return server->mapped_windows().empty(); }, patience));
    }
}

// The monitors a test defines with xrandr, and its choice of a primary output, undone
// however the test ends.
class DefinedMonitors
{
public:
    ~DefinedMonitors()
    {
        for (const std::string &name : names)
            server.xrandr({"--delmonitor", name});
        server.xrandr({"--noprimary"});
    }
    // Adds a monitor of the given device geometry, on an output or ("none") on none.
    void add(const std::string &name, const Output &at, const std::string &output)
    {
        names.push_back(name);
        server.xrandr({"--setmonitor", name,
                       std::to_string(at.width) + "/0x" + std::to_string(at.height) + "/0+" +
                           std::to_string(at.x) + "+" + std::to_string(at.y),
                       output});
    }

    test::XServer &server;
    std::vector<std::string> names;
};

TEST_F(Monitors, EachHalfOfASplitMonitorFramesItsOwnAreas)
{
    // One wide output, split as users split an ultra-wide monitor: the left half keeps the
    // output, the right half has none.
    show_desktop({{0, 0, 3840, 1080}});
    const std::vector<std::string> right_area{"-p", "2400x300", "-s", "640x480"};
    auto before_split = test::run_on(*server, right_area);
    // The area 2400x300, 640x480, whole on the wide monitor and on its right half.
    EXPECT_EQ(window_of(before_split), (std::vector<int>{2399, 299, 642, 482}));

    DefinedMonitors split{*server, {}};
    split.add("left", {0, 0, 1920, 1080}, "DUMMY0");
    split.add("right", {1920, 0, 1920, 1080}, "none");
    // The running frame follows, although GDK lists only the half with the output.
    EXPECT_TRUE(test::eventually(
        [&] {
            return test::boxes_of(server->mapped_windows()) ==
                   std::vector<test::Box>{{2399, 299, 642, 4},
                                          {2399, 303, 4, 474},
                                          {3037, 303, 4, 474},
                                          {2399, 777, 642, 4}};
        },
        patience))
        << before_split->err();
    before_split.reset();
    ASSERT_TRUE(test::eventually([] { return server->mapped_windows().empty(); }, patience));

    struct Case {
        const char *half;
        std::vector<std::string> args;
        std::vector<int> window;
        int x, y; // the first probe across the area's left side
    };
    const Case cases[] = {
        {"left", {"-p", "100x200", "-s", "640x480"}, {99, 199, 642, 482}, 98, 440},
        {"right", right_area, {2399, 299, 642, 482}, 2398, 540},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.half);
        auto program = test::run_on(*server, c.args);
        EXPECT_EQ(window_of(program), c.window);
        ASSERT_TRUE(server->wait_for_pixel(c.x + 2, c.y, frame_red, patience));
        test::expect_cover(*server, "left edge", c.x, c.y, 1, 0,
                           {none, part, full, full, part, none});
        EXPECT_EQ(program->err(), "");
        program.reset();
        ASSERT_TRUE(test::eventually([] { return server->mapped_windows().empty(); }, patience));
    }
}

TEST_F(Monitors, PrimaryChangeChoosesAgainAsANewRunWould)
{
    // Mirrored outputs: the centre (600, 400) lies on both, so the primary, first in
    // GDK's order, decides. The area reaches past the smaller one's bottom edge.
    show_desktop({{0, 0, 1920, 1080}, {0, 0, 1280, 720}});
    DefinedMonitors primary{*server, {}};
    server->xrandr({"--output", "DUMMY0", "--primary"});
    auto program = test::run_on(*server, {"-p", "590x70", "-s", "20x660"});
    EXPECT_EQ(window_of(program), (std::vector<int>{589, 69, 22, 662}));

    server->xrandr({"--output", "DUMMY1", "--primary"});
    EXPECT_EQ(first_holding(server->gdk_monitors(), 600, 400), (std::vector<int>{0, 0, 1280, 720}));
    const std::vector<int> new_run{589, 69, 22, 651};
    EXPECT_TRUE(test::eventually([&] { return window_of(program) == new_run; }, patience))
        << "the frame did not move to the new primary";
    EXPECT_EQ(program->err(), "");
}

TEST_F(Monitors, ScaleTwoHalvesEachValueAndDoublesTheStroke)
{
    show_desktop({{0, 0, 2560, 1440}, {2560, 0, 2560, 1440}});
    ASSERT_EQ(server->gdk_monitors(scale_2),
              (std::vector<Monitor>{{0, 0, 1280, 720, 2}, {1280, 0, 1280, 720, 2}}));

    // Centre (2921, 341) is on monitor 1. Logical path x 21, y 51, 318 by 238 in the
    // window at logical 1280: a 3-pixel stroke is 6 device pixels on whole pixels.
    auto program = test::run_on(*server, {"-p", "2601x101", "-s", "641x481"}, scale_2);
    // The bands lie on whole logical pixels: 1299..1620 across, 49..291 down.
    EXPECT_EQ(window_of(program), (std::vector<int>{2598, 98, 644, 484}));
    ASSERT_TRUE(server->wait_for_pixel(2600, 340, frame_red, patience));
    const std::vector<Cover> six_wide{none, none, full, full, full, full, full, full, none, none};
    test::expect_cover(*server, "left edge", 2597, 340, 1, 0, six_wide);
    test::expect_cover(*server, "right edge", 3242, 340, -1, 0, six_wide);
    test::expect_cover(*server, "top edge", 2800, 97, 0, 1, six_wide);
    test::expect_cover(*server, "bottom edge", 2800, 582, 0, -1, six_wide);
}

TEST_F(Monitors, ScaleTwoIncludesTheDeviceCornerAndNothingPast)
{
    show_desktop({{0, 0, 2560, 1440}});
    // Centre (2560, 1440) is the monitor's bottom-right device corner.
    EXPECT_EQ(window_for({"-p", "2550x1430", "-s", "20x20"}, scale_2),
              (std::vector<int>{2548, 1428, 12, 12}));
    ASSERT_TRUE(test::eventually([] { return server->mapped_windows().empty(); }, patience));

    // Centre (2561, 100) is one device pixel past its right edge.
    auto program = test::run_on(*server, {"-p", "2551x90", "-s", "20x20"}, scale_2);
    EXPECT_TRUE(program->wait_for_err("areaframe: could not identify monitor\n", patience));
    EXPECT_TRUE(server->mapped_windows().empty());
}

} // namespace
