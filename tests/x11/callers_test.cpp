// The program as other programs spawn it: -w ends the run with the caller's pipe, however
// the caller ends; -n says on standard output when the frame is on the screen and when it
// leaves, and a standard output that takes nothing never holds up the frame; a service
// manager's socket hears READY=1 once the frame is shown.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "support/desktop.h"
#include "support/notify_socket.h"

namespace
{

using test::desktop;
using test::frame_red;
using test::milliseconds;
using test::Output;
using test::patience;
using test::Pipe;
using test::Process;
using test::run_with_descriptor;

const std::vector<std::string> area{"-p", "100x200", "-s", "640x480"};
const std::string lost_monitor = "areaframe: could not identify monitor\n";

void write_all(int fd, const std::string &text)
{
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// -w: the run ends with standard input, and with a caller that holds its pipe.
using EndingWithTheCaller = test::CompositedDesktop;

TEST_F(EndingWithTheCaller, KilledCallerTakesTheFrameWithIt)
{
    // The test takes in the program once its caller is gone, to see how it ended.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // The caller holds the write end of the program's standard input, and nothing else does.
    std::vector<std::string> argv{"bash", "-c",
                                  "exec 3> >(exec \"$0\" -w \"$@\"); echo $!; exec sleep 600",
                                  test::program_path()};
    argv.insert(argv.end(), area.begin(), area.end());
    Process caller(test::bash(), argv, server->environment());
    ASSERT_TRUE(server->wait_for_pixel(100, 440, frame_red, patience)) << caller.err();
    ASSERT_TRUE(test::eventually([&] { return !caller.out().empty(); }, patience));
    const pid_t frame = std::stoi(caller.out());

    caller.send(SIGKILL);
    // Its pipe closes as it dies, and that alone must take the frame off the screen.
    EXPECT_TRUE(server->wait_for_pixel(100, 440, desktop, patience))
        << "the frame stayed on screen after its caller was killed";
    int status = 0;
    const bool ended =
        test::eventually([&] { return waitpid(frame, &status, WNOHANG) == frame; }, patience);
    if (!ended) {
        kill(frame, SIGKILL);
        waitpid(frame, &status, 0);
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    ASSERT_TRUE(ended) << "the program outlived its caller";
    EXPECT_EQ(test::exit_code(status), 0);
    EXPECT_TRUE(test::eventually([] { return server->mapped_windows().empty(); }, patience));
}

// A terminal of the test's own: the program gets its slave side.
struct Terminal {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    Terminal()
    {
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            throw std::runtime_error("no pseudo-terminal");
    }
    ~Terminal() { hang_up(); }
    std::string slave() const { return ptsname(master); }
    void hang_up()
    {
        if (master >= 0)
            close(master);
        master = -1;
    }
};

enum class Input { pipe, terminal, null };

struct InputCase {
    const char *name;
    Input input;
    bool watch;   // whether the run has -w, and so ends with its input
    bool hang_up; // a terminal's input ends by a hang-up, not by its end-of-file character
};

TEST_F(EndingWithTheCaller, StandardInputEndsTheRunOnlyWithW)
{
    const InputCase cases[] = {
        {"pipe closed", Input::pipe, true, false},
        {"terminal's end of file", Input::terminal, true, false},
        {"terminal hung up", Input::terminal, true, true},
        {"/dev/null", Input::null, true, false},
        {"pipe closed, without -w", Input::pipe, false, false},
        {"terminal hung up, without -w", Input::terminal, false, true},
    };
    for (const InputCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = area;
        if (c.watch)
            args.insert(args.begin(), "-w");
        test::Pipe pipe;
        Terminal terminal;
        std::unique_ptr<Process> program;
        if (c.input == Input::pipe) {
            program = test::run_with_descriptor(pipe.read_end, "<&", args, server->environment());
            pipe.close_read();
        } else {
            args.insert(args.begin(), "areaframe");
            const test::Streams streams{
                {0, c.input == Input::null ? "/dev/null" : terminal.slave()}};
            program = std::make_unique<Process>(test::program_path(), args, server->environment(),
                                                -1, test::Group::shared, streams);
        }
        if (c.input != Input::null) {
            // What the caller writes is read, or left alone without -w; it never ends the run.
            ASSERT_TRUE(server->wait_for_pixel(100, 440, frame_red, patience)) << program->err();
            write_all(c.input == Input::pipe ? pipe.write_end : terminal.master, "more\n");
            EXPECT_TRUE(program->wait_until_quiet(milliseconds(300), patience));
            EXPECT_TRUE(program->running());
            if (c.input == Input::pipe) {
                EXPECT_EQ(pipe.unread(), c.watch ? 0 : 5);
                pipe.close_write();
            }
            if (c.input == Input::terminal && c.hang_up)
                terminal.hang_up();
            else if (c.input == Input::terminal)
                write_all(terminal.master, "\x04"); // the terminal's end-of-file character
        }
        if (c.watch) {
            const auto status = program->wait_for_exit(patience);
            ASSERT_TRUE(status.has_value()) << "the end of standard input did not end the run";
            EXPECT_EQ(test::exit_code(*status), 0);
            EXPECT_TRUE(
                test::eventually([] { return server->mapped_windows().empty(); }, patience));
        } else {
            EXPECT_TRUE(program->wait_until_quiet(milliseconds(300), patience));
            EXPECT_TRUE(program->running());
            EXPECT_EQ(test::describe(server->pixel(100, 440)), test::describe(frame_red));
        }
        EXPECT_EQ(program->out(), "");
        EXPECT_EQ(program->err(), "");
        program.reset();
        EXPECT_TRUE(test::eventually([] { return server->mapped_windows().empty(); }, patience));
        wait_until_repainted();
    }
}

using test::NotifySocket;

using Readiness = test::CompositedDesktop;

TEST_F(Readiness, ServiceManagerHearsReadyOnceTheFrameIsShown)
{
    const std::string tag = "areaframe-notify-" + std::to_string(getpid());
    for (const std::string &name : {"/tmp/" + tag, "@" + tag}) {
        SCOPED_TRACE(name);
        NotifySocket manager(name);
        auto program = test::run_on(*server, area, {{"NOTIFY_SOCKET", name}});
        ASSERT_TRUE(server->wait_for_pixel(100, 440, frame_red, patience)) << program->err();
        EXPECT_EQ(manager.next(patience), "READY=1");
        // A repaint of the shown frame says nothing new.
        server->expose(server->mapped_windows().at(0).id);
        EXPECT_TRUE(program->wait_until_quiet(milliseconds(300), patience));
        EXPECT_EQ(manager.next(milliseconds(0)), "");
        EXPECT_EQ(program->out(), "");
        EXPECT_EQ(program->err(), "");
    }
}

// -n on a screen whose compositing manager redirects nothing: the X server draws each
// window itself, so that a paint is on the screen once the server has taken it, and a
// capture right after the line "shown" must find the frame. The test's own connection
// holds the compositing manager's selection, which is all the program asks of one.
class StateLines : public test::UnredirectedMultiHeadDesktop
{
protected:
    // The second monitor holds the area's centre (2500, 200), until it moves down by 360.
    inline static const std::vector<Output> holding{{0, 0, 1920, 1080}, {1920, 0, 1280, 720}};
    inline static const std::vector<Output> moved_away{{0, 0, 1920, 1080}, {1920, 360, 1280, 720}};
    inline static const std::vector<std::string> area_args{"-n", "-p", "2400x100", "-s", "200x200"};

    std::vector<Output> layout() const override { return holding; }

    // Where the frame's full pixels should be red and are not, each side once.
    static std::string missing_sides()
    {
        const std::pair<const char *, std::pair<int, int>> sides[] = {{"left", {2400, 200}},
                                                                      {"right", {2599, 200}},
                                                                      {"top", {2500, 100}},
                                                                      {"bottom", {2500, 299}}};
        const auto shot = server->screenshot();
        std::string missing;
        for (const auto &[side, point] : sides)
            if (!(shot.pixel(point.first, point.second) == frame_red))
                missing += std::string(" ") + side + " is " +
                           test::describe(shot.pixel(point.first, point.second));
        return missing;
    }

    static void lose_the_monitor()
    {
        server->lay_out(moved_away);
        EXPECT_TRUE(test::eventually([] { return server->mapped_windows().empty(); }, patience))
            << "the frame stayed on screen without its monitor";
    }
};

// Waits until the program's standard output holds as much as `expected`, then checks it.
void expect_output(const Process &program, const std::string &expected)
{
    EXPECT_TRUE(program.wait_for_out(expected, patience)) << "standard output: " << program.out();
}

TEST_F(StateLines, FollowTheFrameAcrossAMonitorLostAndFound)
{
    const std::string name = "/tmp/areaframe-notify-" + std::to_string(getpid());
    NotifySocket manager(name);
    auto program = test::run_on(*server, area_args, {{"NOTIFY_SOCKET", name}});
    expect_output(*program, "shown\n");
    EXPECT_EQ(missing_sides(), "") << "\"shown\" came before the frame's pixels";
    EXPECT_EQ(manager.next(patience), "READY=1");

    lose_the_monitor();
    expect_output(*program, "shown\nhidden\n");

    server->lay_out(holding);
    expect_output(*program, "shown\nhidden\nshown\n");
    EXPECT_EQ(missing_sides(), "") << "\"shown\" came before the frame's pixels";
    EXPECT_EQ(manager.next(milliseconds(0)), "") << "READY=1 is sent only the first time";
    EXPECT_EQ(program->err(), lost_monitor);
}

enum class Stdout { closed, disk_full, reader_gone, pipe_full };

struct StdoutCase {
    const char *name;
    Stdout output;
};

TEST_F(StateLines, OutputThatTakesNothingNeverHoldsUpTheFrame)
{
    const StdoutCase cases[] = {
        {"closed at the start", Stdout::closed},
        {"a full disk", Stdout::disk_full},
        {"a pipe whose reader is gone", Stdout::reader_gone},
        {"a full pipe, read only at the end", Stdout::pipe_full},
    };
    for (const StdoutCase &c : cases) {
        SCOPED_TRACE(c.name);
        test::Pipe pipe;
        size_t filled = 0;
        std::unique_ptr<Process> program;
        if (c.output == Stdout::closed || c.output == Stdout::disk_full) {
            std::vector<std::string> argv{"areaframe"};
            argv.insert(argv.end(), area_args.begin(), area_args.end());
            const test::Streams streams{{1, c.output == Stdout::closed ? "" : "/dev/full"}};
            program = std::make_unique<Process>(test::program_path(), argv, server->environment(),
                                                -1, test::Group::shared, streams);
        } else {
            if (c.output == Stdout::reader_gone)
                pipe.close_read();
            // Filled while the test's end does not block; the program gets a blocking one.
            fcntl(pipe.write_end, F_SETFL, O_NONBLOCK);
            while (c.output == Stdout::pipe_full && write(pipe.write_end, "x", 1) == 1)
                ++filled;
            fcntl(pipe.write_end, F_SETFL, 0);
            fcntl(pipe.read_end, F_SETFL, O_NONBLOCK);
            program =
                test::run_with_descriptor(pipe.write_end, ">&", area_args, server->environment());
            pipe.close_write();
        }
        ASSERT_TRUE(server->wait_for_pixel(2400, 200, frame_red, patience)) << program->err();
        lose_the_monitor();
        server->lay_out(holding);
        EXPECT_TRUE(server->wait_for_pixel(2400, 200, frame_red, patience))
            << "the frame did not come back";
        EXPECT_TRUE(program->running());
        EXPECT_EQ(program->err(), lost_monitor);
        if (c.output == Stdout::pipe_full) {
            // The lines waited, in order, until the pipe had room for them.
            std::string got;
            test::eventually(
                [&] {
                    char buffer[4096];
                    const ssize_t n = read(pipe.read_end, buffer, sizeof buffer);
                    if (n > 0)
                        got.append(buffer, static_cast<size_t>(n));
                    return got.size() >= filled + 19;
                },
                patience);
            EXPECT_EQ(got, std::string(filled, 'x') + "shown\nhidden\nshown\n");
        }
        program.reset();
        EXPECT_TRUE(test::eventually([] { return server->mapped_windows().empty(); }, patience));
    }
}

} // namespace

namespace
{

enum class Stderr { closed, disk_full, reader_gone, pipe_full };

struct StderrCase {
    const char *name;
    Stderr errors;
};

// A standard error that takes nothing (a logger that went away, a pipe nobody reads) loses
// the messages written to it and nothing else: the frame leaves with its monitor and comes
// back with it, and the run goes on.
TEST_F(StateLines, ErrorStreamThatTakesNothingNeverEndsTheRun)
{
    const StderrCase cases[] = {
        {"closed at the start", Stderr::closed},
        {"a full disk", Stderr::disk_full},
        {"a pipe whose reader is gone", Stderr::reader_gone},
        {"a full pipe, never read", Stderr::pipe_full},
    };
    const std::vector<std::string> args{"-p", "2400x100", "-s", "200x200"};
    for (const StderrCase &c : cases) {
        SCOPED_TRACE(c.name);
        test::Pipe pipe;
        size_t filled = 0;
        std::unique_ptr<Process> program;
        if (c.errors == Stderr::closed || c.errors == Stderr::disk_full) {
            std::vector<std::string> argv{"areaframe"};
            argv.insert(argv.end(), args.begin(), args.end());
            const test::Streams streams{{2, c.errors == Stderr::closed ? "" : "/dev/full"}};
            program = std::make_unique<Process>(test::program_path(), argv, server->environment(),
                                                -1, test::Group::shared, streams);
        } else {
            if (c.errors == Stderr::reader_gone)
                pipe.close_read();
            fcntl(pipe.write_end, F_SETFL, O_NONBLOCK);
            while (c.errors == Stderr::pipe_full && write(pipe.write_end, "x", 1) == 1)
                ++filled;
            fcntl(pipe.write_end, F_SETFL, 0);
            program = test::run_with_descriptor(pipe.write_end, "2>&", args, server->environment());
            pipe.close_write();
        }
        ASSERT_TRUE(server->wait_for_pixel(2400, 200, frame_red, patience));
        lose_the_monitor();
        server->lay_out(holding);
        EXPECT_TRUE(server->wait_for_pixel(2400, 200, frame_red, patience))
            << "the frame did not come back";
        EXPECT_TRUE(program->running()) << "a message ended the run";
        if (c.errors == Stderr::pipe_full) {
            EXPECT_EQ(pipe.unread(), static_cast<int>(filled)) << "a message was half written";
        }
        program.reset();
        EXPECT_TRUE(test::eventually([] { return server->mapped_windows().empty(); }, patience));
    }
}

} // namespace
