// A GNOME Shell that one test suite's tests share, and what they do with the program on it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gnome/exact_frame.h"
#include "support/gnome_shell.h"
#include "support/in_session.h"

namespace test
{

// The Shell of a suite, started as `options()` says by the suite's SetUpTestSuite.
template <typename Suite> class OnShell : public InSession<GnomeShell>
{
protected:
    static void SetUpTestSuite()
    {
        session = GnomeShell::start(Suite::options(), desktop, why).release();
    }

    // Runs the program with -n and `args`, and waits until it says the frame is shown.
    static std::unique_ptr<Process> show(const std::vector<std::string> &args)
    {
        std::vector<std::string> all{"-n"};
        all.insert(all.end(), args.begin(), args.end());
        auto program = session->run(all);
        EXPECT_TRUE(program->wait_for_out("shown\n", patience))
            << program->out() << program->err() << session->log();
        return program;
    }

    // Waits until the monitor shows the exact frame (or, with `shown` false, none of it)
    // over `under`, its edges within `slack`; the pixels that were otherwise the last time
    // it looked, none once it does.
    static std::vector<std::string> wait_for(size_t monitor, const Shown &area,
                                             const Rgb &under = desktop, bool shown = true,
                                             int slack = 2)
    {
        std::vector<std::string> wrong;
        eventually(
            [&] {
                wrong =
                    unlike_the_exact_frame(session->capture(monitor), area, under, shown, slack);
                return wrong.empty();
            },
            patience);
        return wrong;
    }

    // Whether the frame's band windows are on Xwayland, as they are only when the program
    // draws through it.
    static bool through_xwayland() { return !band_windows(session->mapped_x_windows()).empty(); }
};

// How far the edges of the frame through Xwayland may be from their share in each channel:
// mutter's composition of the X11 frame blends its half-covered pixels up to a fifteenth of
// a pixel off, one side darker than the other. Its fully covered pixels are exact.
constexpr int xwayland_slack = 14;

// The args of the program for an area in layout pixels.
inline std::vector<std::string> area_args(int left, int top, int width, int height)
{
    return {"-p", std::to_string(left) + "x" + std::to_string(top), "-s",
            std::to_string(width) + "x" + std::to_string(height)};
}

} // namespace test
