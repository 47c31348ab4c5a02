// Reading the command line: option values by the rules of sscanf, the caller options, and
// the program's name.
#include "command_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace
{

struct PairCase {
    const char *text;
    bool accepted;
    int32_t first;
    int32_t second;
};

TEST(ReadPair, FollowsTheRulesOfDecimalScanning)
{
    const PairCase cases[] = {
        {"100x200", true, 100, 200},
        {"10x 20", true, 10, 20},
        {" 10x20", true, 10, 20},
        {"+7x+8", true, 7, 8},
        {"640x480px", true, 640, 480},
        {"0x10", true, 0, 10},
        {"0x0", true, 0, 0},
        {"2147483647x2147483647", true, INT32_MAX, INT32_MAX},
        {"10 x20", false, 0, 0},
        {"10X20", false, 0, 0},
        {"-5x3", false, 0, 0},
        {"3x-5", false, 0, 0},
        {"-0x-0", true, 0, 0},
        {"", false, 0, 0},
        {"x", false, 0, 0},
        {"10x", false, 0, 0},
        {"10", false, 0, 0},
        {"0x", false, 0, 0},
        {"2147483648x1", false, 0, 0},
        {"1x4294967296", false, 0, 0},
        {"99999999999999999999999x1", false, 0, 0},
    };
    for (const PairCase &c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        int32_t first = -1;
        int32_t second = -1;
        EXPECT_EQ(read_pair(c.text, first, second), c.accepted);
        EXPECT_EQ(first, c.accepted ? c.first : -1);
        EXPECT_EQ(second, c.accepted ? c.second : -1);
    }
}

// Runs read_command_line on a fresh getopt state.
CommandLine read(std::vector<std::string> args)
{
    args.insert(args.begin(), "areaframe");
    std::vector<char *> argv;
    for (auto &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    optind = 0;
    opterr = 0;
    return read_command_line(static_cast<int>(args.size()), argv.data());
}

TEST(CommandLine, CallerOptionsAnywhereAloneOrTogether)
{
    struct Case {
        std::vector<std::string> args;
        bool end_with_input;
        bool tell_states;
    };
    const Case cases[] = {
        {{"-p1x2", "-s3x4"}, false, false},
        {{"-w", "-p1x2", "-s3x4"}, true, false},
        {{"-p1x2", "-s3x4", "-n"}, false, true},
        {{"-nw", "-p1x2", "-s3x4"}, true, true},
        {{"-p1x2", "operand", "-wns3x4"}, true, true},
        {{"-p1x2", "-s3x4", "-w", "-w"}, true, false},
        {{"-p1x2", "-s3x4", "--", "-w"}, false, false},
        {{"-p", "-w", "-s3x4"}, false, false}, // -w is -p's value there, and rejected
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const CommandLine line = read(c.args);
        EXPECT_EQ(line.end_with_input, c.end_with_input);
        EXPECT_EQ(line.tell_states, c.tell_states);
    }
    EXPECT_EQ(read({"-p", "-w", "-s3x4"}).outcome, CommandLine::Outcome::bad_position);
    const CommandLine both = read({"-w", "-n", "-p", "5x6", "-s", "7x8"});
    EXPECT_EQ(both.outcome, CommandLine::Outcome::run);
    EXPECT_EQ(both.area.left, 5);
    EXPECT_EQ(both.area.top, 6);
    EXPECT_EQ(both.area.width, 7u);
    EXPECT_EQ(both.area.height, 8u);
}

TEST(ProgramName, IsTheLastPathComponent)
{
    const std::pair<const char *, const char *> cases[] = {
        {"areaframe", "areaframe"},
        {"/usr/bin/areaframe", "areaframe"},
        {"dir/sub//", "sub"},
        {"/", "/"},
        {"", "."},
        {nullptr, "areaframe"},
    };
    for (const auto &[argv0, name] : cases) {
        std::string storage;
        EXPECT_STREQ(name_from_argv0(argv0, storage), name) << (argv0 ? argv0 : "(none)");
    }
}

} // namespace
