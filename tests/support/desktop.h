// A composited virtual desktop shared by the tests of one suite.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/x_server.h"

namespace test
{

// The backdrop's colour, chosen so that blends with the frame's red are recognisable.
const Rgb desktop{32, 64, 96};
// How long to wait for anything the program should do at once: generous, because a machine
// busy with other servers and tests beside these is slow, not broken.
constexpr milliseconds patience(30000);

enum class Cover { none, part, full, other };

// How much of a pixel the frame covers, judged from its colour over the desktop.
inline Cover cover_of(const Rgb &colour)
{
    if (colour == desktop)
        return Cover::none;
    if (colour == frame_red)
        return Cover::full;
    const bool between = colour.red > desktop.red && colour.red < frame_red.red &&
                         colour.green < desktop.green && colour.blue < desktop.blue;
    return between ? Cover::part : Cover::other;
}

inline const char *name_of(Cover cover)
{
    const char *names[] = {"none", "part", "full", "other"};
    return names[static_cast<int>(cover)];
}

// Checks the pixels in a row from (x, y), stepping by (dx, dy), against what the frame
// should cover there. The screen is an X server or a screenshot.
template <typename Screen>
void expect_cover(const Screen &screen, const char *what, int x, int y, int dx, int dy,
                  const std::vector<Cover> &expected)
{
    for (size_t i = 0; i < expected.size(); ++i) {
        const int px = x + static_cast<int>(i) * dx;
        const int py = y + static_cast<int>(i) * dy;
        const Rgb colour = screen.pixel(px, py);
        EXPECT_STREQ(name_of(cover_of(colour)), name_of(expected[i]))
            << what << " at (" << px << "," << py << ") is " << describe(colour);
    }
}

// Where a screen, around a frame too thin to leave a hollow, differs from the solid bar or
// block it should be: the pixels in `full` the frame's red, the others in `painted` partly
// covered (blended with the desktop where a compositor runs, the stroke's own dark red
// where none does), and every other pixel up to `margin` away the desktop. Empty where it
// does not; otherwise the first few pixels that differ.
template <typename Screen>
std::string unlike_solid_frame(const Screen &screen, const Box &full, const Box &painted,
                               bool blended, int margin = 8)
{
    const auto inside = [](const Box &box, int x, int y) {
        return x >= box.x && x < box.x + box.width && y >= box.y && y < box.y + box.height;
    };
    const auto partly_covered = [blended](const Rgb &colour) {
        if (blended)
            return cover_of(colour) == Cover::part;
        return colour.red > 0 && colour.red < frame_red.red && colour.green == 0 &&
               colour.blue == 0;
    };
    std::string unlike;
    int count = 0;
    for (int y = painted.y - margin; y < painted.y + painted.height + margin; ++y) {
        for (int x = painted.x - margin; x < painted.x + painted.width + margin; ++x) {
            const Rgb colour = screen.pixel(x, y);
            const char *expected = inside(full, x, y)      ? "full"
                                   : inside(painted, x, y) ? "part"
                                                           : "none";
            const bool right = inside(full, x, y)      ? colour == frame_red
                               : inside(painted, x, y) ? partly_covered(colour)
                                                       : colour == desktop;
            if (!right && ++count <= 6)
                unlike += " (" + std::to_string(x) + "," + std::to_string(y) + ") is " +
                          describe(colour) + ", not " + expected + ";";
        }
    }
    return count == 0 ? "" : std::to_string(count) + " pixels differ:" + unlike;
}

// Xvfb (1920x1080 unless a suite says otherwise) with xcompmgr and a desktop-coloured
// backdrop, started once per suite.
class CompositedDesktop : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { start_desktop(1920, 1080); }
    static void start_desktop(int width, int height)
    {
        server = XServer::xvfb(width, height).release();
        server->start_compositor();
        server->show_backdrop(desktop);
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    // Each test's program must be gone from the screen before the next one looks at it.
    void TearDown() override
    {
        EXPECT_TRUE(eventually([] { return server->mapped_windows().empty(); }, patience));
        wait_until_repainted();
    }

    // Waits until the compositor has repainted where the first worked example's frame was,
    // which on a busy machine comes well after its window has gone: until then a wait for
    // the next frame's red would find the last one's.
    static void wait_until_repainted() { server->wait_for_pixel(100, 440, desktop, patience); }

    // Frames the area of the first worked example and waits until its left side shows.
    static std::unique_ptr<Process>
    show_frame(const std::vector<std::string> &args = {"-p", "100x200", "-s", "640x480"},
               const std::string &binary = {})
    {
        auto program = run_on(*server, args, {}, binary);
        EXPECT_TRUE(server->wait_for_pixel(100, 440, frame_red, patience)) << program->err();
        return program;
    }

    inline static XServer *server = nullptr;
};

// Xorg with the dummy driver, whose outputs the tests of one suite lay out as monitors.
class MultiHeadDesktop : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { server = XServer::xorg_dummy(why).release(); }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override
    {
        // scripts/test demands the server, so that CI never passes these by skipping them.
        if (server == nullptr && std::getenv("AREAFRAME_REQUIRE_XORG") != nullptr)
            FAIL() << "Xorg with the dummy driver did not start: " << why;
        if (server == nullptr)
            GTEST_SKIP() << "Xorg with the dummy driver cannot start here: " << why;
    }
    void TearDown() override
    {
        if (server != nullptr) {
            EXPECT_TRUE(eventually([] { return server->mapped_windows().empty(); }, patience));
        }
    }

    // Lays the outputs out and starts a fresh compositor and backdrop on them.
    static void show_desktop(const std::vector<Output> &outputs,
                             const std::vector<std::string> &compositor = {"xcompmgr"})
    {
        server->lay_out(outputs);
        server->stop_compositor();
        server->start_compositor(compositor);
        server->show_backdrop(desktop);
    }

    inline static XServer *server = nullptr;
    inline static std::string why;
};

// Xorg with the dummy driver and no compositor, though the screen counts as composited: a
// window of the test's owns the compositing selection. Nothing redirects the frame, so the
// server shows its pixels the moment the program has painted them, and a test can read
// them as soon as the program says the frame is shown.
class UnredirectedMultiHeadDesktop : public MultiHeadDesktop
{
protected:
    // The outputs each test of the fixture starts with.
    virtual std::vector<Output> layout() const = 0;

    void SetUp() override
    {
        MultiHeadDesktop::SetUp();
        if (server == nullptr)
            return;
        server->stop_compositor();
        server->lay_out(layout());
        Display *display = server->display();
        selection_owner =
            XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(display, XInternAtom(display, "_NET_WM_CM_S0", False), selection_owner,
                           CurrentTime);
        XSync(display, False);
        ASSERT_TRUE(server->composited());
        server->show_backdrop(desktop);
    }
    void TearDown() override
    {
        MultiHeadDesktop::TearDown();
        if (server != nullptr && selection_owner != 0) {
            XDestroyWindow(server->display(), selection_owner);
            XSync(server->display(), False);
        }
    }

    Window selection_owner = 0;
};

} // namespace test
