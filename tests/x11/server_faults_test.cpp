// What a shown frame survives, and what it costs to keep: the compositor coming and
// going, the X server dying, bursts of signals, and a long quiet wait.
#include <gtest/gtest.h>

#include <csignal>

#include "support/desktop.h"

namespace
{

using test::Cover;
using test::desktop;
using test::frame_red;
using test::milliseconds;
using test::patience;

using Faults = test::CompositedDesktop;

TEST_F(Faults, KeepsTheFrameThroughCompositorRestartsWithFlatMemory)
{
    auto program = show_frame();
    const long peak_before = program->peak_rss_kib();
    for (int i = 0; i < 50; ++i) {
        server->stop_compositor();
        server->start_compositor();
    }
    ASSERT_TRUE(program->running()) << program->err();
    EXPECT_LT(program->peak_rss_kib() - peak_before, 1024);
    // The program answers each of the hundred changes of compositing in turn.
    ASSERT_TRUE(program->wait_until_quiet(milliseconds(500), patience));
    // Uncomposited, the ring alone shows, its half-covered pixels dark red; a window newly
    // redirected starts empty until the program has repainted it on the expose that
    // follows. A half-covered pixel blended with the desktop shows that the new compositor
    // draws the repainted frame.
    const Cover none = Cover::none, part = Cover::part, full = Cover::full;
    ASSERT_TRUE(test::eventually(
        [] {
            const test::Rgb half = server->pixel(99, 440);
            return test::cover_of(half) == Cover::part && half.green > 0 && half.blue > 0 &&
                   server->pixel(100, 440) == frame_red;
        },
        patience));
    test::expect_cover(*server, "left edge", 98, 440, 1, 0, {none, part, full, full, part, none});
    test::expect_cover(*server, "bottom edge", 420, 681, 0, -1,
                       {none, part, full, full, part, none});
}

TEST_F(Faults, ShownFrameUsesNoCpuAndNeverWakesUp)
{
    auto program = show_frame();
    // The frame's first paint may be followed by a few more events; let them pass.
    ASSERT_TRUE(program->wait_until_quiet(milliseconds(500), patience));
    const auto before = program->usage();
    EXPECT_FALSE(program->wait_for_exit(milliseconds(5000)).has_value());
    const auto after = program->usage();
    EXPECT_EQ(after.ticks - before.ticks, 0);
    EXPECT_EQ(after.voluntary_switches - before.voluntary_switches, 0);
}

TEST_F(Faults, SignalBurstEndsTheFrameByOneOfItsSignals)
{
    const std::vector<int> bursts[] = {
        {SIGTERM, SIGINT, SIGQUIT}, {SIGQUIT, SIGTERM, SIGINT}, {SIGINT, SIGQUIT, SIGTERM}};
    for (const auto &burst : bursts) {
        auto program = show_frame();
        for (const int sig : burst)
            program->send(sig);
        const auto status = program->wait_for_exit(patience);
        ASSERT_TRUE(status.has_value())
            << "still running after a burst starting with " << strsignal(burst[0]);
        // Signals pending together are delivered lowest number first, so which of the
        // burst ends the process depends on how far it got between the sends.
        const int code = test::exit_code(*status);
        EXPECT_TRUE(code == -SIGTERM || code == -SIGINT || code == -SIGQUIT) << code;
    }
}

TEST(ServerDeath, EndsTheProgramInsteadOfHanging)
{
    auto server = test::XServer::xvfb(1920, 1080);
    server->start_compositor();
    server->show_backdrop(desktop);
    auto program = test::run_on(*server, {"-p", "100x200", "-s", "640x480"});
    ASSERT_TRUE(server->wait_for_pixel(100, 440, frame_red, patience)) << program->err();
    server->kill_server();
    const auto status = program->wait_for_exit(patience);
    ASSERT_TRUE(status.has_value()) << "the program outlived its X server";
    EXPECT_EQ(test::exit_code(*status), 1) << "a lost display is a general failure of the run";
}

} // namespace
