// -f on X11: each line of standard input moves the frame or hides it, "shown" says when the
// moved frame is on the screen, a burst ends on its last line, bad lines change nothing but
// say so, and the end of the input ends the run only with -w. A negative position, which
// X11's screen has no place for, is refused on the command line and in a line alike.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "support/desktop.h"
#include "support/notify_socket.h"

namespace
{

using test::desktop;
using test::frame_red;
using test::milliseconds;
using test::patience;
using test::Pipe;
using test::Process;

struct Area {
    int left, top, width, height;
};

// A point on each side of an area's stroke where it covers the pixel fully.
std::vector<std::pair<int, int>> stroke_points(const Area &a)
{
    const int x = a.left + a.width / 2;
    const int y = a.top + a.height / 2;
    return {{a.left, y}, {a.left + a.width - 1, y}, {x, a.top}, {x, a.top + a.height - 1}};
}

// Of the stroke points of an area, those not of `colour` now, as one line for a message.
std::string points_unlike(const test::XServer &server, const Area &area, const test::Rgb &colour)
{
    const test::Screenshot shot = server.screenshot();
    std::string unlike;
    for (const auto &[x, y] : stroke_points(area))
        if (!(shot.pixel(x, y) == colour))
            unlike += " (" + std::to_string(x) + "," + std::to_string(y) + ") is " +
                      test::describe(shot.pixel(x, y));
    return unlike;
}

// Waits until every side of the area shows the frame (or, for the desktop, none of it).
bool wait_for_sides(const test::XServer &server, const Area &area, const test::Rgb &colour)
{
    return test::eventually([&] { return points_unlike(server, area, colour).empty(); }, patience);
}

// The program with a pipe of the test's as its standard input.
class FollowingFrame
{
public:
    FollowingFrame(const test::XServer &server, const std::vector<std::string> &args)
        : program_(test::run_with_descriptor(pipe_.read_end, "<&", args, server.environment()))
    {
        pipe_.close_read();
    }
    Process &program() { return *program_; }
    bool write(const std::string &text) { return pipe_.write_all(text); }
    void close_input() { pipe_.close_write(); }

private:
    Pipe pipe_;
    std::unique_ptr<Process> program_;
};

size_t count_lines(const std::string &text, const std::string &line)
{
    size_t count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        ++count;
    return count;
}

using Follow = test::CompositedDesktop;

TEST_F(Follow, EachLineMovesOrHidesTheFrameAndSaysWhenItIsThere)
{
    FollowingFrame frame(*server, {"-f", "-n", "-p", "100x200", "-s", "640x480"});
    ASSERT_TRUE(frame.program().wait_for_out("shown\n", patience)) << frame.program().err();
    struct Step {
        const char *line;
        std::optional<Area> shown; // where the frame is afterwards; none when off the screen
        const char *says;          // what standard output gains
    };
    const Step steps[] = {
        {"900x300 400x300\n", Area{900, 300, 400, 300}, "shown\n"},
        {"50,60 200x100\n", Area{50, 60, 200, 100}, "shown\n"}, // as slurp prints it
        {"50,60 200x100\n", Area{50, 60, 200, 100}, ""},        // where it is already
        {"1700x900 200x150\n", Area{1700, 900, 200, 150}, "shown\n"},
        {"hide\n", std::nullopt, "hidden\n"},
        {"hide\n", std::nullopt, ""},
        {"1700x900 200x150\n", Area{1700, 900, 200, 150}, "shown\n"}, // back after a hide
        {"1900x1000 400x300\n", std::nullopt, "hidden\n"},            // no monitor holds its centre
        {"100x200 640x480\n", Area{100, 200, 640, 480}, "shown\n"},
    };
    std::string said = "shown\n";
    std::optional<Area> before = Area{100, 200, 640, 480};
    for (const Step &step : steps) {
        SCOPED_TRACE(step.line);
        ASSERT_TRUE(frame.write(step.line));
        said += step.says;
        if (*step.says == '\0') {
            EXPECT_TRUE(frame.program().wait_until_quiet(milliseconds(300), patience));
        }
        EXPECT_TRUE(frame.program().wait_for_out(said, patience)) << frame.program().out();
        if (step.shown) {
            EXPECT_TRUE(wait_for_sides(*server, *step.shown, frame_red))
                << points_unlike(*server, *step.shown, frame_red);
        }
        if (before &&
            !(step.shown && step.shown->left == before->left && step.shown->top == before->top)) {
            EXPECT_TRUE(wait_for_sides(*server, *before, desktop))
                << "the frame is still where it was:" << points_unlike(*server, *before, desktop);
        }
        before = step.shown;
    }
    EXPECT_EQ(frame.program().err(), "areaframe: could not identify monitor\n");
}

TEST_F(Follow, BurstOfLinesEndsOnTheLastOneWithoutDrawingEach)
{
    FollowingFrame frame(*server, {"-f", "-n", "-p", "100x200", "-s", "640x480"});
    ASSERT_TRUE(frame.program().wait_for_out("shown\n", patience)) << frame.program().err();
    // Between two areas far apart, ending on the second.
    const Area first{200, 150, 500, 400};
    const Area last{1100, 450, 600, 300};
    std::string burst;
    for (int i = 0; i < 1000; ++i) {
        const Area &a = i % 2 == 0 ? first : last;
        burst += std::to_string(a.left) + "x" + std::to_string(a.top) + " " +
                 std::to_string(a.width) + "x" + std::to_string(a.height) + "\n";
    }
    ASSERT_TRUE(frame.write(burst));
    EXPECT_TRUE(wait_for_sides(*server, last, frame_red))
        << points_unlike(*server, last, frame_red);
    ASSERT_TRUE(frame.program().wait_until_quiet(milliseconds(300), patience));
    EXPECT_EQ(points_unlike(*server, first, desktop), "") << "the frame stopped short of the end";
    EXPECT_EQ(points_unlike(*server, {100, 200, 640, 480}, desktop), "");
    const std::string out = frame.program().out();
    EXPECT_LT(count_lines(out, "shown\n"), 100u) << "the frame was drawn at many of the lines";
    EXPECT_EQ(out.substr(out.size() - 6), "shown\n");
    EXPECT_EQ(count_lines(out, "hidden\n"), 0u);
    EXPECT_EQ(frame.program().err(), "");
}

TEST_F(Follow, BadLinesLeaveTheFrameAsItWasAndSayWhatTheyWere)
{
    const Area area{100, 200, 640, 480};
    FollowingFrame frame(*server, {"-f", "-n", "-p", "100x200", "-s", "640x480"});
    ASSERT_TRUE(frame.program().wait_for_out("shown\n", patience)) << frame.program().err();
    const std::string prefix = "areaframe: failed reading area from ";
    struct Case {
        std::string line; // without its newline
        std::string shown;
    };
    const Case cases[] = {
        {"oops", "oops"},
        {"900x300", "900x300"},
        {std::string(1 << 20, '7'), std::string(64, '7') + "..."},
        {std::string("900x300\0 400x300", 16), "900x300\\x00 400x300"},
        {"2147483648x0 10x10", "2147483648x0 10x10"},
        {"900x300 400x4294967296", "900x300 400x4294967296"},
        {"-5x10 100x100", "-5x10 100x100"}, // no place on X11's screen
        {"900x300 -400x300", "900x300 -400x300"},
        {"\x1b[2J900x300 400x300", "\\x1b[2J900x300 400x300"},
    };
    std::string said;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown.substr(0, 80));
        ASSERT_TRUE(frame.write(c.line + "\n"));
        said += prefix + c.shown + "\n";
        EXPECT_TRUE(frame.program().wait_for_err(said, patience)) << frame.program().err();
        EXPECT_TRUE(frame.program().wait_until_quiet(milliseconds(200), patience));
        EXPECT_EQ(frame.program().err(), said);
        EXPECT_EQ(points_unlike(*server, area, frame_red), "") << "the frame moved";
        EXPECT_EQ(frame.program().out(), "shown\n");
    }
    // The run goes on: the next good line moves the frame.
    ASSERT_TRUE(frame.write("900x300 400x300\n"));
    EXPECT_TRUE(frame.program().wait_for_out("shown\nshown\n", patience));
    // A compositor paints the moved frame some time after the server has taken it.
    EXPECT_TRUE(wait_for_sides(*server, {900, 300, 400, 300}, frame_red))
        << points_unlike(*server, {900, 300, 400, 300}, frame_red);
}

TEST_F(Follow, WithoutAnAreaNothingShowsUntilTheFirstLine)
{
    FollowingFrame frame(*server, {"-f", "-n", "-c", "cc0000"});
    EXPECT_TRUE(frame.program().wait_until_quiet(milliseconds(300), patience));
    EXPECT_TRUE(frame.program().running());
    EXPECT_TRUE(server->mapped_windows().empty()) << "a window before any area";
    EXPECT_EQ(frame.program().out(), "");
    ASSERT_TRUE(frame.write("hide\n300x400 500x200\n"));
    EXPECT_TRUE(frame.program().wait_for_out("shown\n", patience)) << frame.program().err();
    // A compositor paints the moved frame some time after the server has taken it.
    EXPECT_TRUE(wait_for_sides(*server, {300, 400, 500, 200}, frame_red))
        << points_unlike(*server, {300, 400, 500, 200}, frame_red);
    EXPECT_EQ(frame.program().err(), "");
}

TEST_F(Follow, EndOfInputEndsTheRunOnlyWithW)
{
    struct Case {
        const char *what;
        bool watch;
        bool last_line_ends; // the last line has its newline
    };
    const Case cases[] = {
        {"-f -w", true, true},
        {"-f", false, true},
        {"-f, a last line without its newline", false, false},
    };
    const Area moved{600, 100, 300, 300};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args{"-f", "-p", "100x200", "-s", "640x480"};
        if (c.watch)
            args.push_back("-w");
        FollowingFrame frame(*server, args);
        ASSERT_TRUE(server->wait_for_pixel(100, 440, frame_red, patience)) << frame.program().err();
        ASSERT_TRUE(frame.write(c.last_line_ends ? "600x100 300x300\n" : "600x100 300x300"));
        if (c.watch) {
            ASSERT_TRUE(wait_for_sides(*server, moved, frame_red));
        }
        frame.close_input();
        if (c.watch) {
            const auto status = frame.program().wait_for_exit(patience);
            ASSERT_TRUE(status.has_value()) << "the end of standard input did not end the run";
            EXPECT_EQ(test::exit_code(*status), 0);
        } else {
            // The end of the input completes the last line, and the frame stays there.
            EXPECT_TRUE(wait_for_sides(*server, moved, frame_red))
                << points_unlike(*server, moved, frame_red);
            EXPECT_TRUE(frame.program().wait_until_quiet(milliseconds(300), patience));
            EXPECT_TRUE(frame.program().running());
            EXPECT_EQ(points_unlike(*server, moved, frame_red), "");
        }
        EXPECT_EQ(frame.program().err(), "");
    }
}

TEST_F(Follow, NegativePositionIsTheCommandLinesMistakeOnX11)
{
    const std::vector<std::string> cases[] = {
        {"-p", "-1000x100", "-s", "300x200"},
        {"-p", "100x-1", "-s", "300x200", "-n"},
        {"-f", "-p", "-1000x100", "-s", "300x200"},
    };
    for (const auto &args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        auto program = test::run_on(*server, args);
        const auto status = program->wait_for_exit(patience);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(test::exit_code(*status), 255);
        const std::string position =
            args[std::find(args.begin(), args.end(), "-p") - args.begin() + 1];
        EXPECT_EQ(program->err(), "areaframe: failed reading position from " + position + "\n");
        EXPECT_EQ(program->out(), "");
    }
}

// On a screen whose compositing manager redirects nothing, the X server draws each window
// itself: a paint is on the screen once the server has taken it, so that a capture right
// after "shown" must find the moved frame. The test's own connection holds the compositing
// manager's selection, which is all the program asks of one.
// examples/follow-window.py: the frame follows an X window as it moves and resizes, leaves
// with it and comes back, and ends when the window is destroyed.
TEST_F(Follow, ExampleKeepsTheFrameAroundAWindow)
{
    const char *examples = std::getenv("AREAFRAME_EXAMPLES");
    ASSERT_NE(examples, nullptr) << "AREAFRAME_EXAMPLES must name the examples' directory";
    const std::string script = std::string(examples) + "/follow-window.py";
    Display *display = server->display();
    const test::Rgb grey{90, 90, 90};
    const unsigned long pixel = (grey.red << 16) | (grey.green << 8) | grey.blue;
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 300, 200, 400,
                                              300, 0, pixel, pixel);
    XMapWindow(display, window);
    XSync(display, False);
    ASSERT_TRUE(server->wait_for_pixel(500, 350, grey, patience));

    test::Environment env = server->environment();
    env["AREAFRAME"] = test::program_path();
    // Debian's Python, which python3-xlib is installed for, whatever else PATH offers.
    Process follower("/usr/bin/python3", {"python3", script, std::to_string(window)}, env);
    // The frame lies 4 pixels outside the window.
    const auto around = [](int x, int y, int width, int height) {
        return Area{x - 4, y - 4, width + 8, height + 8};
    };
    EXPECT_TRUE(wait_for_sides(*server, around(300, 200, 400, 300), frame_red)) << follower.err();
    XMoveResizeWindow(display, window, 900, 500, 500, 200);
    XSync(display, False);
    EXPECT_TRUE(wait_for_sides(*server, around(900, 500, 500, 200), frame_red))
        << points_unlike(*server, around(900, 500, 500, 200), frame_red) << follower.err();
    EXPECT_TRUE(wait_for_sides(*server, around(300, 200, 400, 300), desktop));
    XUnmapWindow(display, window);
    XSync(display, False);
    EXPECT_TRUE(test::eventually([] { return server->mapped_windows().empty(); }, patience))
        << "the frame stayed without its window";
    XMapWindow(display, window);
    XSync(display, False);
    EXPECT_TRUE(wait_for_sides(*server, around(900, 500, 500, 200), frame_red));
    XDestroyWindow(display, window);
    XSync(display, False);
    const auto status = follower.wait_for_exit(patience);
    ASSERT_TRUE(status.has_value()) << "the example outlived its window";
    EXPECT_EQ(test::exit_code(*status), 0) << follower.err();
    EXPECT_EQ(follower.err(), "");
}

class FollowAcrossMonitors : public test::UnredirectedMultiHeadDesktop
{
protected:
    std::vector<test::Output> layout() const override
    {
        return {{0, 0, 1920, 1080}, {1920, 0, 1280, 720}};
    }
};

TEST_F(FollowAcrossMonitors, LineMovesTheFrameToTheMonitorHoldingItsCentre)
{
    FollowingFrame frame(*server, {"-f", "-n", "-p", "100x200", "-s", "640x480"});
    ASSERT_TRUE(frame.program().wait_for_out("shown\n", patience)) << frame.program().err();
    const Area on_first{100, 200, 640, 480};
    const Area on_second{2100, 100, 400, 300};
    const Area moved_on_first{300, 500, 800, 400};
    ASSERT_TRUE(frame.write("300x500 800x400\n"));
    ASSERT_TRUE(frame.program().wait_for_out("shown\nshown\n", patience));
    EXPECT_EQ(points_unlike(*server, moved_on_first, frame_red), "")
        << "\"shown\" came before the moved frame's pixels";
    EXPECT_TRUE(wait_for_sides(*server, on_first, desktop));
    ASSERT_TRUE(frame.write("2100x100 400x300\n"));
    ASSERT_TRUE(frame.program().wait_for_out("shown\nshown\nshown\n", patience));
    EXPECT_EQ(points_unlike(*server, on_second, frame_red), "")
        << "\"shown\" came before the moved frame's pixels";
    EXPECT_TRUE(wait_for_sides(*server, moved_on_first, desktop));
    // Straddling the shared edge, its centre on the first: cut off at that monitor's edge.
    ASSERT_TRUE(frame.write("1700x300 400x200\n"));
    ASSERT_TRUE(frame.program().wait_for_out("shown\nshown\nshown\nshown\n", patience));
    EXPECT_TRUE(wait_for_sides(*server, on_second, desktop));
    EXPECT_EQ(server->pixel(1700, 400), frame_red);
    EXPECT_EQ(server->pixel(1900, 300), frame_red);
    EXPECT_EQ(server->pixel(2000, 300), desktop) << "the frame reached past its monitor";
    EXPECT_EQ(frame.program().err(), "");
}

// Two monitors corner to corner, and an area whose centre (2000, 1000) lies on the second
// while its stroke runs wholly outside it: the frame is in place there with nothing to draw,
// cut off at that monitor's edges, and the caller hears that it is shown.
class MonitorWithoutStroke : public test::UnredirectedMultiHeadDesktop
{
protected:
    std::vector<test::Output> layout() const override
    {
        return {{0, 0, 1280, 720}, {1280, 720, 1280, 720}};
    }
};

const std::vector<std::string> around_the_second{"-p", "1000x500", "-s", "2000x1000"};

TEST_F(MonitorWithoutStroke, ShownAndReadyComeAtOnce)
{
    const test::NotifySocket manager("@areaframe-no-stroke-" + std::to_string(getpid()));
    std::vector<std::string> args{"-n"};
    args.insert(args.end(), around_the_second.begin(), around_the_second.end());
    auto program = test::run_on(*server, args, {{"NOTIFY_SOCKET", manager.name()}});
    EXPECT_TRUE(program->wait_for_out("shown\n", patience)) << program->err();
    EXPECT_EQ(manager.next(patience), "READY=1");
    ASSERT_TRUE(program->wait_until_quiet(milliseconds(300), patience));
    EXPECT_EQ(test::describe(server->pixel(1000, 1000)), test::describe(desktop));
    EXPECT_TRUE(server->mapped_windows().empty()) << "a band window with nothing to show";
    EXPECT_EQ(program->out(), "shown\n");
    EXPECT_EQ(program->err(), "");
}

TEST_F(MonitorWithoutStroke, LinesMoveIntoAndOutOfItAndSaySo)
{
    const Area on_first{100, 100, 400, 300};
    FollowingFrame frame(*server, {"-f", "-n"});
    struct Step {
        const char *line;
        bool on_first; // the frame shows on the first monitor afterwards, else nowhere
        const char *says;
    };
    const Step steps[] = {
        {"1000x500 2000x1000\n", false, "shown\n"}, // the first area
        {"100x100 400x300\n", true, "shown\n"},
        {"1000x500 2000x1000\n", false, "shown\n"},
        {"hide\n", false, "hidden\n"},
        {"1000,500 2000x1000\n", false, "shown\n"}, // back after a hide
        {"100x100 400x300\n", true, "shown\n"},
    };
    std::string said;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.line);
        ASSERT_TRUE(frame.write(step.line));
        said += step.says;
        EXPECT_TRUE(frame.program().wait_for_out(said, patience)) << frame.program().out();
        EXPECT_TRUE(wait_for_sides(*server, on_first, step.on_first ? frame_red : desktop))
            << points_unlike(*server, on_first, step.on_first ? frame_red : desktop);
        if (!step.on_first) {
            EXPECT_TRUE(server->mapped_windows().empty()) << "a band window with nothing to show";
        }
    }
    EXPECT_EQ(frame.program().err(), "");
}

} // namespace
