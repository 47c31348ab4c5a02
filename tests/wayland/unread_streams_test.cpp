// On sway, as on X11: a standard error that nobody reads, filled by bursts of long bad lines
// under -f, holds up no move of the frame and no end of the run by -w.
#include <gtest/gtest.h>

#include "support/desktop.h"
#include "support/in_session.h"
#include "support/unread_stream.h"
#include "support/wayland_session.h"

namespace
{

using test::desktop;
using test::frame_red;
using test::patience;
using test::Sway;
using test::UnreadStream;

struct Area {
    int left, top, width, height;
};

// The newline ends the area's line on the program's standard input: {400, 100, 200, 200} becomes
// "400,100 200x200\n".
std::string line_of(const Area &a)
{
    return std::to_string(a.left) + "," + std::to_string(a.top) + " " + std::to_string(a.width) +
           "x" + std::to_string(a.height) + "\n";
}

class UnreadStreamsOnSway : public test::InSession<Sway>
{
protected:
    static void SetUpTestSuite()
    {
        // A null session means that sway did not start, with the reason left in `why`; the output
        // is laid out only when there is one.
        session = Sway::start(desktop, why).release();
        if (session != nullptr)
            session->lay_out({{0, 0, 1280, 720, 1}});
    }

    // The middle of the area's left side, where the stroke covers the pixel fully.
    static bool wait_for_left_side(const Area &a, const test::Rgb &colour)
    {
        // One pixel in from the left edge, halfway down: {100, 100, 200, 200} is probed at
        // 101,200.
        return session->wait_for_pixel("HEADLESS-1", a.left + 1, a.top + a.height / 2, colour,
                                       patience);
    }
};

TEST_F(UnreadStreamsOnSway, FullStandardErrorHoldsUpNoMoveAndNoEnd)
{
    for (const auto kind : {UnreadStream::Kind::pipe, UnreadStream::Kind::terminal}) {
        SCOPED_TRACE(std::string("standard error ") + UnreadStream::name(kind));
        UnreadStream err(kind);
        test::Pipe input;
        auto program = test::run_with_descriptors({{input.read_end, "<&"}, {err.given(), "2>&"}},
                                                  {"-f", "-w", "-n"}, session->environment());
        // The program has its own copies by now. With the test's copy of the read end closed, a
        // write fails once the program is gone, rather than filling a pipe that nobody reads.
        input.close_read();
        err.close_given();
        const Area first{100, 100, 200, 200};
        // Each area lies clear of the point probed on the one before it, so that point turns back
        // to the desktop's colour once the frame has moved.
        const Area moves[] = {{400, 100, 200, 200}, {800, 300, 300, 200}, {150, 450, 400, 150}};
        constexpr int junk_lines_per_burst = 20;
        ASSERT_TRUE(input.write_all(line_of(first)));
        // The whole output so far, one more line for each move: four times "shown" by the end.
        std::string said = "shown\n";
        ASSERT_TRUE(program->wait_for_out(said, patience)) << session->log();
        ASSERT_TRUE(wait_for_left_side(first, frame_red));
        std::string burst;
        for (int i = 0; i < junk_lines_per_burst; ++i)
            burst += test::junk_line();
        Area before = first;
        for (const Area &move : moves) {
            // The bad lines go ahead of the move in the same pipe, so the program has to get
            // through all 20 to reach it.
            ASSERT_TRUE(input.write_all(burst));
            ASSERT_TRUE(input.write_all(line_of(move)));
            said += "shown\n";
            EXPECT_TRUE(program->wait_for_out(said, patience)) << program->out();
            EXPECT_TRUE(wait_for_left_side(move, frame_red)) << "the move was not taken";
            EXPECT_TRUE(wait_for_left_side(before, desktop));
            before = move;
        }
        // Standard error is still unread here, so the run has to end with its messages stuck.
        input.close_write();
        const auto status = program->wait_for_exit(patience);
        ASSERT_TRUE(status.has_value()) << "-w did not end the run";
        EXPECT_EQ(test::exit_code(*status), 0);
        // The first read of standard error, after the exit; three bursts of 20 make 60 bad lines
        // to account for.
        EXPECT_EQ(test::unlike_junk_messages(err.received(), err.takes(),
                                             junk_lines_per_burst * std::size(moves)),
                  "");
    }
}

} // namespace
