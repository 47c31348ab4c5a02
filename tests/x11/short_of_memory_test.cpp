// The program on an X server short of memory: a paint whose buffer the server cannot
// allocate fails with an X error (BadAlloc), which must be reported in one line and leave
// the program running, to paint again at the next expose once the memory is there.
#include <gtest/gtest.h>

#include "support/desktop.h"

namespace
{

using test::desktop;
using test::frame_red;
using test::patience;

constexpr int screen_width = 4096;
constexpr int screen_height = 4096;
// An area nearly as large as the screen, at scale 8: its frame's bands lie on whole
// logical pixels, 32 device pixels thick and about as long as the screen. The server
// keeps a buffer for each band's window, and a paint asks for one of a band's size.
const std::vector<std::string> nearly_the_screen{"-p", "10x10", "-s", "4076x4076"};
const test::Environment scale_8{{"GDK_SCALE", "8"}};
constexpr long band_buffer = 4L * screen_width * 32;

// Xvfb with xcompmgr whose memory a test can cap, started once for the suite; large
// enough that the buffers dwarf the server's other allocations.
class ShortOfMemory : public test::CompositedDesktop
{
protected:
    static void SetUpTestSuite() { start_desktop(screen_width, screen_height); }
    void TearDown() override
    {
        give_back_memory();
        server->lift_memory_limit();
        CompositedDesktop::TearDown();
    }

    // Takes server memory with a pixmap that the test gives back later, and leaves the
    // server `free` bytes more to allocate.
    void leave_free(long free)
    {
        held = server->hold_memory(screen_width, 4 * screen_height);
        server->limit_memory(free);
    }
    void give_back_memory()
    {
        if (held != 0)
            server->release_memory(held);
        held = 0;
    }

    Pixmap held = 0;
};

TEST_F(ShortOfMemory, FailedPaintIsReportedInOneLineAndTriedAgainAtTheNextExpose)
{
    // Room for the four bands' own buffers, which the compositor needs, but not for a
    // paint's as well.
    leave_free(band_buffer * 9 / 2);
    auto program = test::run_on(*server, nearly_the_screen, scale_8);
    const std::string line = "areaframe: error: X error 11 while painting\n";
    ASSERT_TRUE(test::eventually(
        [&] { return !program->running() || program->err().find(line) != std::string::npos; },
        patience))
        << program->err();
    EXPECT_TRUE(program->running()) << "the paint's X error ended the run:\n" << program->err();
    EXPECT_EQ(program->err(), line);

    give_back_memory();
    const auto windows = server->mapped_windows();
    ASSERT_EQ(windows.size(), 4u);
    server->expose(windows[0].id);
    EXPECT_TRUE(server->wait_for_pixel(10, 2000, frame_red, patience))
        << "the next paint did not show the frame";
    EXPECT_TRUE(program->running());
    EXPECT_EQ(program->err(), line);
}

} // namespace
