// The end of a run, in a real process: once the overlay's main loop has ended, the frame
// leaves the screen and the process waits quietly until SIGQUIT asks it to exit with 0.
// The program never ends its loop by itself, so these tests run a build of it that ends
// the loop on SIGUSR1.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "support/desktop.h"

namespace
{

using test::desktop;
using test::frame_red;
using test::milliseconds;
using test::patience;

std::string loop_seam_program()
{
    const char *path = std::getenv("AREAFRAME_LOOP_SEAM");
    return path != nullptr ? path : "";
}

class QuitSequence : public test::CompositedDesktop
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(loop_seam_program().empty()) << "AREAFRAME_LOOP_SEAM is not set";
    }

    // Shows the frame, ends the main loop and waits until the window has left the screen.
    static std::unique_ptr<test::Process> frame_after_its_loop_ended()
    {
        auto program = show_frame({"-p", "100x200", "-s", "640x480"}, loop_seam_program());
        program->send(SIGUSR1);
        EXPECT_TRUE(test::eventually([] { return server->mapped_windows().empty(); }, patience));
        EXPECT_TRUE(server->wait_for_pixel(100, 440, desktop, patience));
        return program;
    }
};

TEST_F(QuitSequence, WaitsQuietlyThenExitsZeroOnSigquit)
{
    auto program = frame_after_its_loop_ended();

    // Without a request it stays, waking about once a second and doing nothing else.
    const auto before = program->usage();
    EXPECT_FALSE(program->wait_for_exit(milliseconds(3500)).has_value());
    const auto after = program->usage();
    EXPECT_LE(after.ticks - before.ticks, 1);
    EXPECT_GE(after.voluntary_switches - before.voluntary_switches, 2);
    EXPECT_LE(after.voluntary_switches - before.voluntary_switches, 8);

    // Several requests in a row act as one.
    for (int i = 0; i < 3; ++i)
        program->send(SIGQUIT);
    const auto status = program->wait_for_exit(patience);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(test::exit_code(*status), 0);
    EXPECT_EQ(program->out(), "");
    EXPECT_EQ(program->err(), "");
}

TEST_F(QuitSequence, OtherSignalsKeepTheirDefaultActionsWhileWaiting)
{
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        auto program = frame_after_its_loop_ended();
        program->send(sig);
        const auto status = program->wait_for_exit(patience);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(test::exit_code(*status), -sig);
    }
}

} // namespace
