// The command line as a caller meets it: exit status, standard output and standard error
// of the built program. No display is given, so a run that gets past the command line
// reports that GDK could not start and keeps running; such runs are ended by the test.
// Standard input is /dev/null, so a run with -w ends at once, with status 0, before the
// display is opened.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "support/process.h"

namespace
{

using test::milliseconds;

constexpr int keeps_running = 1000;
std::string usage_of(const std::string &name)
{
    return "Usage: " + name + " -p <left>x<top> -s <width>x<height> [-c <rrggbb>] [-w] [-n]\n" +
           "       " + name + " -f [-p <left>x<top> -s <width>x<height>] [-c <rrggbb>] [-w] [-n]\n";
}
const std::string usage = usage_of("areaframe");
const std::string missing = "areaframe: position and size are required arguments\n";
const std::string no_display = "areaframe: failed gdk_init_check\n";

struct Case {
    std::vector<std::string> args; // after argv[0]
    int status;
    std::string out;
    std::string err;
};

const Case cases[] = {
    {{}, 255, "", missing},
    {{"-p", "10x20"}, 255, "", missing},
    {{"-s", "10x20"}, 255, "", missing},
    {{"-h"}, 0, usage, ""},
    {{"-p", "1x2", "-s", "3x4", "-h", "-p", "bad"}, 0, usage, ""},
    {{"-p", "bad", "-h"}, 255, "", "areaframe: failed reading position from bad\n"},
    {{"-p", "-5x3", "-s", "1x1"}, 255, "", "areaframe: failed reading position from -5x3\n"},
    {{"-p", "1x1", "-s", "3x-1"}, 255, "", "areaframe: failed reading size from 3x-1\n"},
    {{"-p", "10x20", "-p", "oops", "-s", "5x5"},
     255,
     "",
     "areaframe: failed reading position from oops\n"},
    {{"-p", "-s", "5x5"}, 255, "", "areaframe: failed reading position from -s\n"},
    {{"-p", " 10 x20"}, 255, "", "areaframe: failed reading position from  10 x20\n"},
    {{"-s", "10X20"}, 255, "", "areaframe: failed reading size from 10X20\n"},
    {{"-s", ""}, 255, "", "areaframe: failed reading size from \n"},
    {{"-p", "2147483648x0"}, 255, "", "areaframe: failed reading position from 2147483648x0\n"},
    {{"-p", "4294967296x0"}, 255, "", "areaframe: failed reading position from 4294967296x0\n"},
    {{"-p"}, 255, "", "areaframe: option requires an argument -- 'p'\n" + missing},
    {{"-p", "1x2", "-s", "3x4", "-p"},
     keeps_running,
     "",
     "areaframe: option requires an argument -- 'p'\n" + no_display},
    {{"-s", "5x5", "-x", "-p", "1x2"},
     keeps_running,
     "",
     "areaframe: invalid option -- 'x'\n" + no_display},
    {{"first", "-p10x 20", "second", "-s0x0", "third"}, keeps_running, "", no_display},
    {{"-p", "2147483647x2147483647", "-s", "2147483647x2147483647"}, keeps_running, "", no_display},
    {{"-p", "0x10", "-s", "640x480px"}, keeps_running, "", no_display},
    {{"-w", "-p", "1x2", "-s", "3x4"}, 0, "", ""},
    {{"-p", "1x2", "-s", "3x4", "-n"}, keeps_running, "", no_display},
    {{"-nwp1x2", "-s3x4"}, 0, "", ""},
    {{"-p", "1x2", "first", "-w", "-s", "3x4", "-w"}, 0, "", ""},
    {{"-w", "-n", "-h"}, 0, usage, ""},
    {{"-w", "-p", "bad", "-s", "3x4"}, 255, "", "areaframe: failed reading position from bad\n"},
    {{"-n", "-s", "3x4"}, 255, "", missing},
    {{"-w", "-W", "-p", "1x2", "-s", "3x4"}, 0, "", "areaframe: invalid option -- 'W'\n"},
    // -f: the area may come from standard input alone, never half from each.
    {{"-f"}, keeps_running, "", no_display},
    {{"-f", "-n", "-c", "00ff00"}, keeps_running, "", no_display},
    {{"-f", "-w"}, 0, "", ""},
    {{"-f", "-p", "1x2"}, 255, "", missing},
    {{"-s", "3x4", "-f"}, 255, "", missing},
    {{"-f", "-p", "-1x2", "-s", "bad"}, 255, "", "areaframe: failed reading size from bad\n"},
    // -c: six hexadecimal digits, with or without a hash.
    {{"-p", "1x2", "-s", "3x4", "-c", "#AbCdEf"}, keeps_running, "", no_display},
    {{"-p", "1x2", "-s", "3x4", "-c", "red"},
     255,
     "",
     "areaframe: failed reading colour from red\n"},
    {{"-c", "#12345", "-p", "1x2", "-s", "3x4"},
     255,
     "",
     "areaframe: failed reading colour from #12345\n"},
    {{"-c", "", "-f"}, 255, "", "areaframe: failed reading colour from \n"},
    {{"-c", "ff0000", "-h"}, 0, usage, ""},
    // A negative position needs a display whose layout has places left of or above its
    // origin; with no display at all it is still the position's error.
    {{"-p", "-1280x0", "-s", "1x1"}, 255, "", "areaframe: failed reading position from -1280x0\n"},
    {{"-p", "-2147483649x0", "-s", "1x1"},
     255,
     "",
     "areaframe: failed reading position from -2147483649x0\n"},
};

// Runs the program with no display at all.
std::unique_ptr<test::Process> run_without_display(const std::string &argv0,
                                                   const std::vector<std::string> &args)
{
    std::vector<std::string> argv{argv0};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<test::Process>(
        test::program_path(), argv,
        test::Environment{{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
}

std::string joined(const std::vector<std::string> &args)
{
    std::string text;
    for (const auto &arg : args)
        text += " [" + arg + "]";
    return text;
}

// Runs one case and checks its exit status (or that it keeps running) and its output.
void expect_outcome(const Case &c)
{
    auto program = run_without_display("areaframe", c.args);
    if (c.status == keeps_running) {
        EXPECT_TRUE(program->wait_for_err(no_display, milliseconds(10000)));
        EXPECT_FALSE(program->wait_for_exit(milliseconds(300)).has_value());
    } else {
        const auto status = program->wait_for_exit(milliseconds(10000));
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(test::exit_code(*status), c.status);
    }
    EXPECT_EQ(program->out(), c.out);
    EXPECT_EQ(program->err(), c.err);
}

TEST(CommandLine, StatusAndMessages)
{
    for (const Case &c : cases) {
        SCOPED_TRACE("arguments:" + joined(c.args));
        expect_outcome(c);
    }
}

std::vector<std::string> repeated_args(const std::vector<std::string> &args, int times)
{
    std::vector<std::string> result;
    for (int i = 0; i < times; ++i)
        result.insert(result.end(), args.begin(), args.end());
    return result;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string repeated(const std::string &text, int times)
{
    std::string result;
    for (int i = 0; i < times; ++i)
        result += text;
    return result;
}

// Command lines a careless or hostile caller might pass; none may crash the program.
std::vector<Case> hostile_cases()
{
    const std::string long_number = std::string(100000, '9') + "x1";
    const std::string long_tail = "1x1" + std::string(100000, 'a');
    return {
        {{"-p", "99999999999999999999999999x1", "-s", "1x1"},
         255,
         "",
         "areaframe: failed reading position from 99999999999999999999999999x1\n"},
        {{"-s", "1x-2147483649"}, 255, "", "areaframe: failed reading size from 1x-2147483649\n"},
        {{"-p", ""}, 255, "", "areaframe: failed reading position from \n"},
        {{"-p", long_number},
         255,
         "",
         "areaframe: failed reading position from " + long_number + "\n"},
        {{"-p", "\xff\xfe", "-s", "1x1"},
         255,
         "",
         "areaframe: failed reading position from \xff\xfe\n"},
        {{"-s", "\xef\xbc\x91x\xef\xbc\x92"},
         255,
         "",
         "areaframe: failed reading size from \xef\xbc\x91x\xef\xbc\x92\n"},
        {{"-p", "1\nx2"}, 255, "", "areaframe: failed reading position from 1\nx2\n"},
        {{"", "-p", long_tail, "-s", "1x1", ""}, keeps_running, "", no_display},
        {repeated_args({"-p", "1x1"}, 5000) + std::vector<std::string>{"-s", "1x1", "-h"}, 0, usage,
         ""},
        {repeated_args({"-s1x1"}, 5000) + std::vector<std::string>{"-pbad", "-h"}, 255, "",
         "areaframe: failed reading position from bad\n"},
        {repeated_args({"-x"}, 3000), 255, "",
         repeated("areaframe: invalid option -- 'x'\n", 3000) + missing},
        {{"--", "-h"}, 255, "", missing},
        {{"-", "-hp"}, 0, usage, ""},
        {{"-p1x1s2x2"}, 255, "", missing},
    };
}

TEST(CommandLine, HostileInputGivesTheUsualMessagesAndStatuses)
{
    for (const Case &c : hostile_cases()) {
        SCOPED_TRACE("arguments:" + joined(c.args).substr(0, 200));
        expect_outcome(c);
    }
}

TEST(CommandLine, MessagesNameTheProgramByTheLastPathComponent)
{
    const std::pair<std::string, std::string> names[] = {
        {"/usr/local/bin/areaframe", "areaframe"},
        {"tools/frame-it", "frame-it"},
        {"relative/dir/", "dir"},
    };
    for (const auto &[argv0, name] : names) {
        SCOPED_TRACE(argv0);
        auto missing_run = run_without_display(argv0, {});
        auto usage_run = run_without_display(argv0, {"-h"});
        // getopt's own complaints would name it by the whole path.
        auto passed_over_run = run_without_display(argv0, {"-q", "-p"});
        ASSERT_TRUE(missing_run->wait_for_exit(milliseconds(10000)).has_value());
        ASSERT_TRUE(usage_run->wait_for_exit(milliseconds(10000)).has_value());
        const auto passed_over = passed_over_run->wait_for_exit(milliseconds(10000));
        ASSERT_TRUE(passed_over.has_value());
        EXPECT_EQ(missing_run->err(), name + ": position and size are required arguments\n");
        EXPECT_EQ(usage_run->out(), usage_of(name));
        EXPECT_EQ(test::exit_code(*passed_over), 255);
        EXPECT_EQ(passed_over_run->err(), name + ": invalid option -- 'q'\n" + name +
                                              ": option requires an argument -- 'p'\n" + name +
                                              ": position and size are required arguments\n");
    }
}

TEST(CommandLine, UsageLineThatCannotBeWrittenIsReported)
{
    // The line cannot be written, and the caller must hear: standard output on a full disk,
    // or a pipe whose reader has gone, which must not end the run by SIGPIPE first.
    {
        test::Process program(test::program_path(), {"areaframe", "-h"}, {}, -1,
                              test::Group::shared, test::Streams{{1, "/dev/full"}});
        const auto status = program.wait_for_exit(milliseconds(10000));
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(test::exit_code(*status), 1);
        EXPECT_EQ(program.err(),
                  "areaframe: cannot write the usage line: No space left on device\n");
    }
    {
        test::Pipe pipe;
        pipe.close_read();
        auto program = test::run_with_descriptor(pipe.write_end, ">&", {"-h"}, {});
        pipe.close_write();
        const auto status = program->wait_for_exit(milliseconds(10000));
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(test::exit_code(*status), 1);
        EXPECT_EQ(program->err(), "areaframe: cannot write the usage line: Broken pipe\n");
    }
}

// The program copied alone (into ~/bin, or by a harness) finds no X11 module beside it and
// says so, and where it looked, instead of blaming the display; a module planted in the
// current directory, which an empty entry of the loader's search path names, is never
// loaded.
TEST(CommandLine, ProgramWithoutItsModuleSaysWhereItLooked)
{
    const std::string installed = std::getenv("AREAFRAME_INSTALLED_X11_MODULE");
    if (access(installed.c_str(), F_OK) == 0)
        GTEST_SKIP() << "a module is installed at " << installed;
    char alone_template[] = "/tmp/areaframe-alone-XXXXXX";
    char planted_template[] = "/tmp/areaframe-planted-XXXXXX";
    const std::string alone = mkdtemp(alone_template);
    const std::string planted = mkdtemp(planted_template);
    const std::string built = test::program_path();
    const std::string module = built.substr(0, built.rfind('/') + 1) + "areaframe-x11.so";
    ASSERT_EQ(std::system(("cp '" + built + "' '" + alone + "/areaframe' && cp '" + module + "' '" +
                           planted + "/'")
                              .c_str()),
              0);
    test::Process program(
        test::bash(),
        {"bash", "-c", "cd \"$0\" && exec \"$1\" -p 1x1 -s 2x2", planted, alone + "/areaframe"},
        {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"LD_LIBRARY_PATH", ":"}});
    const auto status = program.wait_for_exit(milliseconds(10000));
    std::system(("rm -rf '" + alone + "' '" + planted + "'").c_str());
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(test::exit_code(*status), 1);
    EXPECT_EQ(program.err(), "areaframe: error: no X11 module at " + alone +
                                 "/areaframe-x11.so or " + installed + "\n");
}

TEST(CommandLine, EmptyArgumentVectorStillGetsAMessage)
{
    // Linux may hand the program an empty argv[0] in place of none; either way the run
    // must end with the missing-options error under some name, never a crash.
    test::Process program(test::program_path(), {});
    const auto status = program.wait_for_exit(milliseconds(10000));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(test::exit_code(*status), 255);
    const std::string err = program.err();
    const std::string tail = ": position and size are required arguments\n";
    ASSERT_GT(err.size(), tail.size());
    EXPECT_EQ(err.substr(err.size() - tail.size()), tail);
}

} // namespace
