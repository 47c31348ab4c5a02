// The program against its GNOME Shell extension gone wrong, in a Wayland session without
// the layer shell (weston): an extension that refuses the frame is said in one line and the
// run goes on; one that never answers holds up nothing: -f's lines are still read and -w
// still ends the run. The extension is a stand-in of the tests' own (no real one can be
// made to refuse or hang), on the session's bus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "support/desktop.h"
#include "support/in_session.h"
#include "support/wayland_session.h"

namespace
{

using test::milliseconds;
using test::patience;

class FaultyExtension : public test::InSession<test::Weston>
{
protected:
    static void SetUpTestSuite()
    {
        session = test::Weston::start(test::desktop, 1280, 720, why).release();
    }

    // The stand-in, once its bus name is its own.
    static std::unique_ptr<test::Process> extension(const char *fault)
    {
        const char *path = std::getenv("AREAFRAME_FAKE_EXTENSION");
        if (path == nullptr)
            throw std::runtime_error("AREAFRAME_FAKE_EXTENSION names no fake extension");
        auto fake = std::make_unique<test::Process>(
            path, std::vector<std::string>{"fake-extension", fault, "1280", "720"},
            session->environment());
        EXPECT_TRUE(fake->wait_for_out("ready\n", patience)) << fake->err();
        return fake;
    }

    static bool through_xwayland()
    {
        return !test::band_windows(session->mapped_x_windows()).empty();
    }
};

TEST_F(FaultyExtension, RefusedFrameIsSaidOnceAndTheRunGoesOn)
{
    const auto fake = extension("refuse");
    auto program = session->run({"-n", "-p", "100x200", "-s", "640x480"});
    const std::string refused =
        "areaframe: error: the GNOME Shell extension did not take the frame\n";
    EXPECT_TRUE(program->wait_for_err(refused, patience)) << program->err();
    EXPECT_TRUE(program->wait_until_quiet(milliseconds(300), patience));
    EXPECT_TRUE(program->running());
    EXPECT_EQ(program->err(), refused);
    EXPECT_EQ(program->out(), "") << "a frame never painted was said to be shown";
    EXPECT_FALSE(through_xwayland());
}

TEST_F(FaultyExtension, ExtensionThatNeverAnswersHoldsUpNothing)
{
    const auto fake = extension("silent");
    test::Pipe input;
    auto program = test::run_with_descriptor(input.read_end, "<&",
                                             {"-f", "-w", "-n", "-p", "100x200", "-s", "640x480"},
                                             session->environment());
    input.close_read();
    // A move while the first frame waits for its answer, then a line that is no command:
    // its message shows that the main loop reads on.
    ASSERT_TRUE(input.write_all("300x300 10x10\nnonsense\n"));
    EXPECT_TRUE(program->wait_for_err("areaframe: failed reading area from nonsense\n", patience))
        << program->err();
    input.close_write();
    const auto status = program->wait_for_exit(patience);
    ASSERT_TRUE(status.has_value()) << "the end of standard input did not end the run";
    EXPECT_EQ(test::exit_code(*status), 0);
    EXPECT_EQ(program->out(), "");
    EXPECT_EQ(program->err(), "areaframe: failed reading area from nonsense\n");
}

} // namespace
