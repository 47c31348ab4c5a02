// -f on sway, which offers the layer shell: each line moves the frame in layout
// coordinates (negative ones included, onto outputs left of the origin), at scales 1, 2 and
// 1.5, onto another output, or off the screen with "hide"; a burst ends on its last line;
// and -c paints the stroke in the caller's colour. "shown" comes once sway has the moved
// frame's buffers, so a capture made then finds it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "support/desktop.h"
#include "support/in_session.h"
#include "support/wayland_session.h"

namespace
{

using test::desktop;
using test::frame_red;
using test::milliseconds;
using test::patience;
using test::Rgb;
using test::Sway;

// An area in layout pixels relative to its output's corner, and that output's device pixels
// per layout pixel.
struct Placed {
    int left, top, width, height;
    double scale;
};

// A device pixel in the middle of each side's stroke, which the stroke covers fully at any
// scale: the stroke runs from half a layout pixel outside each edge to 2.5 inside.
std::vector<std::pair<int, int>> stroke_points(const Placed &a)
{
    const auto device = [&a](double layout) {
        return static_cast<int>(std::floor(a.scale * layout));
    };
    const double x = a.left + a.width / 2.0;
    const double y = a.top + a.height / 2.0;
    return {{device(a.left + 1), device(y)},
            {device(a.left + a.width - 1), device(y)},
            {device(x), device(a.top + 1)},
            {device(x), device(a.top + a.height - 1)}};
}

std::string points_unlike(const Sway &sway, const std::string &output, const Placed &area,
                          const Rgb &colour)
{
    const test::Screenshot shot = sway.capture(output);
    std::string unlike;
    for (const auto &[x, y] : stroke_points(area))
        if (!(shot.pixel(x, y) == colour))
            unlike += " (" + std::to_string(x) + "," + std::to_string(y) + ") is " +
                      test::describe(shot.pixel(x, y));
    return unlike;
}

bool wait_for_sides(const Sway &sway, const std::string &output, const Placed &area,
                    const Rgb &colour)
{
    return test::eventually([&] { return points_unlike(sway, output, area, colour).empty(); },
                            patience);
}

int pixels_unlike(const test::Screenshot &shot, const Rgb &colour)
{
    int count = 0;
    for (const Rgb &pixel : shot.pixels)
        count += pixel == colour ? 0 : 1;
    return count;
}

class FollowOnSway : public test::InSession<Sway>
{
protected:
    static void SetUpTestSuite() { session = Sway::start(desktop, why).release(); }

    // The program with a pipe of the test's as its standard input.
    struct Following {
        explicit Following(const std::vector<std::string> &args)
            : program(test::run_with_descriptor(pipe.read_end, "<&", args, session->environment()))
        {
            pipe.close_read();
        }
        test::Pipe pipe;
        std::unique_ptr<test::Process> program;
    };
};

// The running sway's IPC socket, for the tools the tests run beside it.
std::string session_socket;

TEST_F(FollowOnSway, LineMovesTheFrameAtEveryScale)
{
    struct Case {
        const char *what;
        Sway::Output output;
        double scale;
    };
    const Case cases[] = {
        {"scale 1", {0, 0, 1280, 720, 1}, 1},
        {"scale 2", {0, 0, 2560, 1440, 2}, 2},
        {"scale 1.5", {0, 0, 1920, 1080, 2, 1.5}, 1.5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        session->lay_out({c.output});
        Following frame({"-f", "-n", "-p", "100x200", "-s", "640x480"});
        ASSERT_TRUE(frame.program->wait_for_out("shown\n", patience)) << frame.program->err();
        const Placed first{100, 200, 640, 480, c.scale};
        EXPECT_EQ(points_unlike(*session, "HEADLESS-1", first, frame_red), "");
        ASSERT_TRUE(frame.pipe.write_all("700,100 400x300\n"));
        ASSERT_TRUE(frame.program->wait_for_out("shown\nshown\n", patience))
            << frame.program->out() << frame.program->err();
        const Placed moved{700, 100, 400, 300, c.scale};
        EXPECT_EQ(points_unlike(*session, "HEADLESS-1", moved, frame_red), "")
            << "\"shown\" came before the moved frame's pixels";
        EXPECT_TRUE(wait_for_sides(*session, "HEADLESS-1", first, desktop))
            << points_unlike(*session, "HEADLESS-1", first, desktop);

        ASSERT_TRUE(frame.pipe.write_all("hide\n"));
        ASSERT_TRUE(frame.program->wait_for_out("shown\nshown\nhidden\n", patience));
        EXPECT_TRUE(test::eventually(
            [] { return pixels_unlike(session->capture("HEADLESS-1"), desktop) == 0; }, patience))
            << "frame pixels after hide";
        ASSERT_TRUE(frame.pipe.write_all("100x200 640x480\n"));
        ASSERT_TRUE(frame.program->wait_for_out("shown\nshown\nhidden\nshown\n", patience));
        EXPECT_EQ(points_unlike(*session, "HEADLESS-1", first, frame_red), "");
        EXPECT_EQ(frame.program->err(), "");
    }
}

TEST_F(FollowOnSway, LinesReachOutputsOnEitherSideOfTheOrigin)
{
    // HEADLESS-2 lies left of the origin, at scale 2.
    session->lay_out({{0, 0, 1280, 720, 1}, {-1280, 0, 2560, 1440, 2}});
    Following frame({"-f", "-n", "-p", "-1180x200", "-s", "640x480"});
    ASSERT_TRUE(frame.program->wait_for_out("shown\n", patience)) << frame.program->err();
    const Placed left_of_origin{100, 200, 640, 480, 2};
    EXPECT_EQ(points_unlike(*session, "HEADLESS-2", left_of_origin, frame_red), "");
    EXPECT_EQ(pixels_unlike(session->capture("HEADLESS-1"), desktop), 0);

    ASSERT_TRUE(frame.pipe.write_all("300,100 400x300\n"));
    ASSERT_TRUE(frame.program->wait_for_out("shown\nshown\n", patience));
    EXPECT_EQ(points_unlike(*session, "HEADLESS-1", {300, 100, 400, 300, 1}, frame_red), "");
    EXPECT_TRUE(test::eventually(
        [] { return pixels_unlike(session->capture("HEADLESS-2"), desktop) == 0; }, patience));

    ASSERT_TRUE(frame.pipe.write_all("-1000,0 300x300\n"));
    ASSERT_TRUE(frame.program->wait_for_out("shown\nshown\nshown\n", patience));
    EXPECT_EQ(points_unlike(*session, "HEADLESS-2", {280, 0, 300, 300, 2}, frame_red), "");
    EXPECT_TRUE(test::eventually(
        [] { return pixels_unlike(session->capture("HEADLESS-1"), desktop) == 0; }, patience));
    EXPECT_EQ(frame.program->err(), "");
}

TEST_F(FollowOnSway, BurstOfLinesEndsOnTheLastOne)
{
    session->lay_out({{0, 0, 1280, 720, 1}});
    Following frame({"-f", "-n", "-p", "100x200", "-s", "640x480"});
    ASSERT_TRUE(frame.program->wait_for_out("shown\n", patience)) << frame.program->err();
    std::string burst;
    for (int i = 0; i < 1000; ++i)
        burst += i % 2 == 0 ? "50x50 300x200\n" : "800,400 400x250\n";
    ASSERT_TRUE(frame.pipe.write_all(burst));
    const Placed last{800, 400, 400, 250, 1};
    EXPECT_TRUE(wait_for_sides(*session, "HEADLESS-1", last, frame_red))
        << points_unlike(*session, "HEADLESS-1", last, frame_red);
    ASSERT_TRUE(frame.program->wait_until_quiet(milliseconds(300), patience));
    EXPECT_EQ(points_unlike(*session, "HEADLESS-1", {50, 50, 300, 200, 1}, desktop), "");
    const std::string out = frame.program->out();
    EXPECT_EQ(out.substr(out.size() - 6), "shown\n");
    EXPECT_LT(out.size(), 600u) << "the frame was drawn at many of the lines";
    EXPECT_EQ(frame.program->err(), "");
}

TEST_F(FollowOnSway, StrokeInTheColourGiven)
{
    session->lay_out({{0, 0, 1280, 720, 1}});
    const Rgb green{0, 255, 0};
    Following frame({"-f", "-n", "-c", "#00FF00"});
    ASSERT_TRUE(frame.pipe.write_all("100,200 640x480\n"));
    ASSERT_TRUE(frame.program->wait_for_out("shown\n", patience)) << frame.program->err();
    const test::Screenshot shot = session->capture("HEADLESS-1");
    // Across the left side: outside, half, full, full, half, inside, as the red.
    std::string across;
    for (int x = 98; x <= 103; ++x)
        across += " " + test::describe(shot.pixel(x, 440));
    EXPECT_TRUE(shot.pixel(98, 440) == desktop && shot.pixel(100, 440) == green &&
                shot.pixel(101, 440) == green && shot.pixel(103, 440) == desktop &&
                !(shot.pixel(99, 440) == desktop) && !(shot.pixel(99, 440) == green) &&
                !(shot.pixel(102, 440) == desktop) && !(shot.pixel(102, 440) == green))
        << across;
    EXPECT_EQ(points_unlike(*session, "HEADLESS-1", {100, 200, 640, 480, 1}, green), "");
    EXPECT_EQ(frame.program->err(), "");
}

// The rectangle sway gives a window, as "X,Y WxH", from its tree.
std::string sway_rect(const std::string &title)
{
    test::Process query(test::find_executable("sh"),
                        {"sh", "-c",
                         "swaymsg -t get_tree | jq -r '.. | objects | select(.name? == \"" + title +
                             "\") | .rect | \"\\(.x),\\(.y) \\(.width)x\\(.height)\"'"},
                        {{"SWAYSOCK", session_socket}});
    query.wait_for_exit(patience);
    std::string out = query.out();
    return out.empty() ? out : out.substr(0, out.size() - 1);
}

// examples/follow-focused-sway.sh: the frame goes around the focused window, moves on to
// each window focused next, and leaves once no window has the focus.
TEST_F(FollowOnSway, ExampleFollowsTheFocusedWindow)
{
    session->lay_out({{0, 0, 1280, 720, 1}});
    session_socket = session->ipc_socket();
    const char *examples = std::getenv("AREAFRAME_EXAMPLES");
    ASSERT_NE(examples, nullptr) << "AREAFRAME_EXAMPLES must name the examples' directory";
    // Floating windows without borders, sized and then placed: sway's rectangle for each is
    // the window itself. Sized first, so that the window never lies at its new place at its
    // old, tiled size, mostly off the output: a frame there would have its centre on none.
    const auto place = [](const std::string &title, int x, int y, int width, int height) {
        const std::string criteria = "[title=\"^" + title + "$\"] ";
        const std::string size = " " + std::to_string(width) + "x" + std::to_string(height);
        const std::string rect = std::to_string(x) + "," + std::to_string(y) + size;
        const auto sized = [&] {
            const std::string now = sway_rect(title);
            return now.size() > size.size() && now.substr(now.size() - size.size()) == size;
        };
        return test::eventually(
                   [&] {
                       session->command(criteria + "floating enable, border none");
                       session->command(criteria + "resize set width " + std::to_string(width) +
                                        " px height " + std::to_string(height) + " px");
                       return sized();
                   },
                   patience) &&
               test::eventually(
                   [&] {
                       session->command(criteria + "move position " + std::to_string(x) + " " +
                                        std::to_string(y));
                       return sway_rect(title) == rect;
                   },
                   patience);
    };
    const Window one = session->open_x_window("one", {0, 0, 160});
    ASSERT_TRUE(place("one", 200, 150, 400, 300)) << sway_rect("one");

    test::Environment env = session->environment();
    env["SWAYSOCK"] = session->ipc_socket();
    env["AREAFRAME"] = test::program_path();
    test::Process follower(test::find_executable("sh"),
                           {"sh", std::string(examples) + "/follow-focused-sway.sh"}, env, -1,
                           test::Group::own);
    // 4 layout pixels outside the window.
    const Placed around_one{196, 146, 408, 308, 1};
    const Placed around_two{696, 296, 308, 208, 1};
    EXPECT_TRUE(wait_for_sides(*session, "HEADLESS-1", around_one, frame_red)) << follower.err();

    const Window two = session->open_x_window("two", {0, 160, 0});
    ASSERT_TRUE(place("two", 700, 300, 300, 200)) << sway_rect("two");
    ASSERT_TRUE(session->command("[title=\"^one$\"] focus"));
    EXPECT_TRUE(wait_for_sides(*session, "HEADLESS-1", around_one, frame_red)) << follower.err();
    ASSERT_TRUE(session->command("[title=\"^two$\"] focus"));
    EXPECT_TRUE(wait_for_sides(*session, "HEADLESS-1", around_two, frame_red)) << follower.err();
    EXPECT_TRUE(wait_for_sides(*session, "HEADLESS-1", around_one, desktop))
        << "the frame stayed around the window that lost the focus";

    session->close_x_window(two);
    EXPECT_TRUE(wait_for_sides(*session, "HEADLESS-1", around_one, frame_red)) << follower.err();
    session->close_x_window(one);
    EXPECT_TRUE(test::eventually(
        [] { return pixels_unlike(session->capture("HEADLESS-1"), desktop) == 0; }, patience))
        << "the frame stayed once no window had the focus";
    EXPECT_TRUE(follower.running()) << follower.err();
    EXPECT_EQ(follower.err(), "");
}

} // namespace
