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
// A window's buffer as large as the screen, 32 bits a pixel. A paint asks for one the size
// of the ring's bounds, which for an area nearly as large as the screen is about as much.
constexpr long screen_buffer = 4L * screen_width * screen_height;
const std::vector<std::string> nearly_the_screen{"-p", "10x10", "-s", "4076x4076"};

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
    // Room for the window's own buffer, which the compositor needs, but not for the
    // paint's as well.
    leave_free(screen_buffer * 3 / 2);
    auto program = test::run_on(*server, nearly_the_screen);
    const std::string line = "areaframe: error: X error 11 while painting\n";
    ASSERT_TRUE(test::eventually(
        [&] { return !program->running() || program->err().find(line) != std::string::npos; },
        patience))
        << program->err();
    EXPECT_TRUE(program->running()) << "the paint's X error ended the run:\n" << program->err();
    EXPECT_EQ(program->err(), line);

    give_back_memory();
    const auto windows = server->mapped_windows();
    ASSERT_EQ(windows.size(), 1u);
    server->expose(windows[0].id);
    EXPECT_TRUE(server->wait_for_pixel(10, 2000, frame_red, patience))
        << "the next paint did not show the frame";
    EXPECT_TRUE(program->running());
    EXPECT_EQ(program->err(), line);
}

} // namespace
