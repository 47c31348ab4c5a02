// A caller that reads the program's standard error or output only after it has ended (or
// never): bursts of long bad lines under -f fill it, and the frame must still take every
// move, and -w still end the run, whatever the stream is.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "support/desktop.h"
#include "support/unread_stream.h"

namespace
{

using test::desktop;
using test::frame_red;
using test::patience;
using test::UnreadStream;

struct Area {
    int left, top, width, height;
};

std::string line_of(const Area &a)
{
    return std::to_string(a.left) + "x" + std::to_string(a.top) + " " + std::to_string(a.width) +
           "x" + std::to_string(a.height) + "\n";
}

// The middle of the area's left side, where the stroke covers the pixel fully.
bool wait_for_left_side(const test::XServer &server, const Area &a, const test::Rgb &colour)
{
    return server.wait_for_pixel(a.left, a.top + a.height / 2, colour, patience);
}

const Area first{100, 100, 200, 200};
// Each after a burst of junk lines; far enough apart that no side lies on another's.
const Area moves[] = {{400, 100, 200, 200}, {800, 300, 300, 200}, {150, 600, 400, 150}};
constexpr int junk_lines_per_burst = 20;

using UnreadStreams = test::CompositedDesktop;

// Runs -f -w -n with the stream as standard error through bursts of junk lines, each
// followed by a move: every move must be taken, and the end of the input must end the run.
void expect_nothing_held_up(const test::XServer &server, UnreadStream &err,
                            const std::string &program = {},
                            const std::vector<std::string> &launcher = {})
{
    test::Pipe input;
    auto run =
        test::run_with_descriptors({{input.read_end, "<&"}, {err.given(), "2>&"}},
                                   {"-f", "-w", "-n"}, server.environment(), program, launcher);
    input.close_read();
    err.close_given();
    ASSERT_TRUE(input.write_all(line_of(first)));
    std::string said = "shown\n";
    ASSERT_TRUE(run->wait_for_out(said, patience));
    ASSERT_TRUE(wait_for_left_side(server, first, frame_red));
    std::string burst;
    for (int i = 0; i < junk_lines_per_burst; ++i)
        burst += test::junk_line();
    Area before = first;
    for (const Area &move : moves) {
        ASSERT_TRUE(input.write_all(burst));
        ASSERT_TRUE(input.write_all(line_of(move)));
        said += "shown\n";
        EXPECT_TRUE(run->wait_for_out(said, patience)) << run->out();
        EXPECT_TRUE(wait_for_left_side(server, move, frame_red)) << "the move was not taken";
        EXPECT_TRUE(wait_for_left_side(server, before, desktop));
        before = move;
    }
    input.close_write();
    const auto status = run->wait_for_exit(patience);
    ASSERT_TRUE(status.has_value()) << "-w did not end the run";
    EXPECT_EQ(test::exit_code(*status), 0);
    EXPECT_EQ(test::unlike_junk_messages(err.received(), err.takes(),
                                         junk_lines_per_burst * std::size(moves)),
              "");
}

TEST_F(UnreadStreams, FullStandardErrorHoldsUpNoMoveAndNoEnd)
{
    for (const auto kind :
         {UnreadStream::Kind::pipe, UnreadStream::Kind::terminal, UnreadStream::Kind::socket,
          UnreadStream::Kind::file, UnreadStream::Kind::full_device}) {
        SCOPED_TRACE(std::string("standard error ") + UnreadStream::name(kind));
        UnreadStream err(kind);
        expect_nothing_held_up(*server, err);
    }
}

// A service that drops its privileges gets a pipe its supervisor made, which it cannot open
// anew for itself.
TEST_F(UnreadStreams, FullPipeOfAnotherUserHoldsUpNothing)
{
    // The program and its module where the other user may run them.
    char copy_template[] = "/tmp/areaframe-other-user-XXXXXX";
    const std::string copy = mkdtemp(copy_template);
    const std::string built = test::program_path();
    const std::string module = built.substr(0, built.rfind('/') + 1) + "areaframe-x11.so";
    ASSERT_EQ(std::system(("chmod 755 '" + copy + "' && cp '" + built + "' '" + module + "' '" +
                           copy + "/'")
                              .c_str()),
              0);
    UnreadStream err(UnreadStream::Kind::pipe);
    expect_nothing_held_up(*server, err, copy + "/areaframe",
                           {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
    std::system(("rm -rf '" + copy + "'").c_str());
}

// A standard error given for reading only takes no message: opened anew for writing, the
// read end of the program's own input would feed it its messages as lines, without end.
TEST_F(UnreadStreams, StandardErrorForReadingOnlyTakesNothing)
{
    test::Pipe input;
    auto program = test::run_with_descriptors({{input.read_end, "<&"}, {input.read_end, "2>&"}},
                                              {"-f", "-w", "-n"}, server->environment());
    ASSERT_TRUE(input.write_all(line_of(first) + "bad\n"));
    ASSERT_TRUE(program->wait_for_out("shown\n", patience));
    EXPECT_TRUE(program->wait_until_quiet(test::milliseconds(300), patience));
    EXPECT_EQ(input.unread(), 0) << "a message went into the program's own input";
    input.close_read();
    input.close_write();
    const auto status = program->wait_for_exit(patience);
    ASSERT_TRUE(status.has_value()) << "-w did not end the run";
    EXPECT_EQ(test::exit_code(*status), 0);
    EXPECT_EQ(program->out(), "shown\n");
}

TEST_F(UnreadStreams, FullStandardOutputKeepsItsLinesInOrderUntilRead)
{
    // A pipe of one page, full before the program starts: nothing of "-n" fits in it.
    test::Pipe output;
    ASSERT_EQ(fcntl(output.write_end, F_SETPIPE_SZ, 4096), 4096);
    const std::string filler(4096, '.');
    ASSERT_TRUE(output.write_all(filler));
    test::Pipe input;
    auto program = test::run_with_descriptors({{input.read_end, "<&"}, {output.write_end, ">&"}},
                                              {"-f", "-w", "-n"}, server->environment());
    input.close_read();
    output.close_write();
    ASSERT_TRUE(input.write_all(line_of(first)));
    ASSERT_TRUE(wait_for_left_side(*server, first, frame_red)) << program->err();
    Area before = first;
    for (const Area &move : moves) {
        ASSERT_TRUE(input.write_all("hide\n"));
        EXPECT_TRUE(wait_for_left_side(*server, before, desktop)) << "hide was not taken";
        ASSERT_TRUE(input.write_all(line_of(move)));
        EXPECT_TRUE(wait_for_left_side(*server, move, frame_red)) << "the move was not taken";
        before = move;
    }
    // Once read, the pipe has room, and the lines come in the order of the changes.
    const std::string lines = "shown\nhidden\nshown\nhidden\nshown\nhidden\nshown\n";
    ASSERT_EQ(fcntl(output.read_end, F_SETFL, O_NONBLOCK), 0);
    std::string read_back;
    char buffer[8192];
    EXPECT_TRUE(test::eventually(
        [&] {
            const ssize_t got = read(output.read_end, buffer, sizeof buffer);
            if (got > 0)
                read_back.append(buffer, static_cast<size_t>(got));
            return read_back.size() >= filler.size() + lines.size();
        },
        patience));
    EXPECT_EQ(read_back, filler + lines);
    input.close_write();
    const auto status = program->wait_for_exit(patience);
    ASSERT_TRUE(status.has_value()) << "-w did not end the run";
    EXPECT_EQ(test::exit_code(*status), 0);
    EXPECT_EQ(program->err(), "");
}

} // namespace
