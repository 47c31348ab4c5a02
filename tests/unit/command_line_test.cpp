// Reading the command line: option values by the rules of sscanf, colours, the caller
// options, and the program's name.
#include "command_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <list>
#include <optional>
#include <string>
#include <vector>

namespace
{

// Tables drive the readers of pairs and colours, and whole argument lists go through the helper
// `read`, which builds an argv and resets getopt before each call of read_command_line. Output
// variables start at values that no accepted row expects, so the tests also see that a rejected
// text leaves them alone. In a row here, the numbers matter only where the pair is accepted.
struct PairCase {
    const char *text;
    bool accepted;
    int32_t first;
    int32_t second;
};

TEST(ReadPair, FollowsTheRulesOfDecimalScanning)
{
    // Blanks may stand before either number but not before the x, so "10x 20" is read and "10 x20"
    // is not. "0x10" is the pair 0 and 10, no hexadecimal number. A minus sign is refused for the
    // value it gives and not as a character: "-0x-0" passes as two zeros.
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
        // No row expects -1, so finding it afterwards shows that the rejected text wrote nothing.
        int32_t first = -1;
        int32_t second = -1;
        EXPECT_EQ(read_pair(c.text, first, second), c.accepted);
        EXPECT_EQ(first, c.accepted ? c.first : -1);
        EXPECT_EQ(second, c.accepted ? c.second : -1);
    }
}

// Runs read_command_line on a fresh getopt state.
CommandLine read(std::vector<std::string> given)
{
    // The result points into its arguments (the accepted -p, the rejected value), so they
    // are kept for as long as the tests run.
    static std::list<std::vector<std::string>> kept;
    // A list leaves its elements in place as it grows, so later calls don't disturb the arguments
    // of earlier ones.
    std::vector<std::string> &args = kept.emplace_back(std::move(given));
    args.insert(args.begin(), "areaframe");
    std::vector<char *> argv;
    // Pointers are gathered only after the program's name is inserted, since the insertion moves
    // the strings.
    for (auto &arg : args)
        argv.push_back(arg.data());
    // An argv ends in a null pointer, which the count passed below leaves out.
    argv.push_back(nullptr);
    // In glibc, 0 makes getopt start afresh, dropping also its place inside a cluster such as -nw,
    // where an earlier call may have stopped.
    optind = 0;
    // Keeps getopt from printing messages of its own to standard error.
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
    // Flags may be clustered, even before an option with a value: -wns3x4 is -w, -n and -s with
    // 3x4. An operand does not end the options, but -- does.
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
    // Reading the value of an empty optional is undefined, so the test must stop here if there is
    // no area.
    ASSERT_TRUE(both.area.has_value());
    EXPECT_EQ(*both.area, (Rect{5, 6, 7, 8}));
}

TEST(CommandLine, OptionsPassedOverAreListedInOrderUntilReadingStops)
{
    using Kind = OptionComplaint::Kind;
    struct Case {
        std::vector<std::string> args;
        std::vector<std::pair<Kind, char>> complaints;
    };
    // The characters : and ? have meanings of their own in getopt's interface, yet typed as
    // options they are reported like any unknown letter. An unknown letter inside a cluster is
    // listed too, as q in -wqn. Reading stops at -h, so the -z after it is never listed.
    const Case cases[] = {
        {{"-x", "-p1x2", "-s3x4", "-p"}, {{Kind::unknown_option, 'x'}, {Kind::missing_value, 'p'}}},
        {{"-:", "-c"}, {{Kind::unknown_option, ':'}, {Kind::missing_value, 'c'}}},
        {{"-wqn", "-?"}, {{Kind::unknown_option, 'q'}, {Kind::unknown_option, '?'}}},
        {{"-p", "-q"}, {}},                                     // -q is -p's value, and rejected
        {{"-q", "-pbad", "-z"}, {{Kind::unknown_option, 'q'}}}, // reading stops at -pbad
        {{"-h", "-z"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::vector<std::pair<Kind, char>> listed;
        // The loop keeps the returned CommandLine alive, since it holds on to a member of that
        // temporary.
        for (const OptionComplaint &complaint : read(c.args).complaints)
            listed.emplace_back(complaint.kind, complaint.option);
        EXPECT_EQ(listed, c.complaints);
    }
}

TEST(ReadSignedPair, TakesNegativeNumbersAndTheGivenSeparators)
{
    struct Case {
        const char *text;
        const char *separators;
        bool accepted;
        int32_t first, second;
        const char *rest; // what follows the second number
    };
    // Any one character of `separators` may part the numbers, so "100,200" needs the comma in it.
    // A sign must touch its digits, and one step past either end of int32_t is refused.
    const Case cases[] = {
        {"-1280x0", "x", true, -1280, 0, ""},
        {"-5x-3 tail", "x", true, -5, -3, " tail"},
        {"-2147483648x2147483647", "x", true, INT32_MIN, INT32_MAX, ""},
        {"100,200 640x480", "x,", true, 100, 200, " 640x480"},
        {"100,200", "x", false, 0, 0, ""},
        {"-2147483649x0", "x", false, 0, 0, ""},
        {"1x", "x", false, 0, 0, ""},
        {"1", "x", false, 0, 0, ""}, // the string's end is no separator
        {"- 1x2", "x", false, 0, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // A copy, because the call moves the pointer past what it read; c.text stays as the start
        // to compare with.
        const char *text = c.text;
        int32_t first = 7;
        int32_t second = 7;
        EXPECT_EQ(read_signed_pair(text, c.separators, first, second), c.accepted);
        EXPECT_EQ(first, c.accepted ? c.first : 7);
        EXPECT_EQ(second, c.accepted ? c.second : 7);
        // After a success the pointer stands behind the second number, at " 640x480" for instance;
        // after a failure it has not moved.
        EXPECT_STREQ(text, c.accepted ? c.rest : c.text);
    }
}

TEST(ReadColour, SixHexDigitsWithOrWithoutAHash)
{
    struct Case {
        const char *text;
        bool accepted;
        int red, green, blue;
    };
    // Exactly six digits in either case, with at most one hash and no blanks around them.
    // "#AbCdEf" gives 171, 205 and 239, the values of ab, cd and ef.
    const Case cases[] = {
        {"cc0000", true, 204, 0, 0},
        {"#00ff00", true, 0, 255, 0},
        {"#AbCdEf", true, 171, 205, 239},
        {"000000", true, 0, 0, 0},
        {"FFFFFF", true, 255, 255, 255},
        {"", false, 0, 0, 0},
        {"#", false, 0, 0, 0},
        {"fff", false, 0, 0, 0},
        {"#ff00000", false, 0, 0, 0},
        {"ff000", false, 0, 0, 0},
        {"gg0000", false, 0, 0, 0},
        {" ff0000", false, 0, 0, 0},
        {"ff0000 ", false, 0, 0, 0},
        {"##ff0000", false, 0, 0, 0},
        {"0xff00", false, 0, 0, 0},
        {"red", false, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        // No two-digit component gives 0.5, which would be 127.5 of 255, so an untouched colour
        // can be told from one that was read.
        Rgba colour{0.5, 0.5, 0.5, 0.5};
        EXPECT_EQ(read_colour(c.text, colour), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(colour.red, 0.5);
            EXPECT_EQ(colour.alpha, 0.5);
            continue;
        }
        // Components are fractions of 1, so they are scaled back and rounded before being compared
        // as whole numbers.
        EXPECT_EQ(std::lround(colour.red * 255), c.red);
        EXPECT_EQ(std::lround(colour.green * 255), c.green);
        EXPECT_EQ(std::lround(colour.blue * 255), c.blue);
        EXPECT_EQ(colour.alpha, 1.0);
    }
}

TEST(CommandLine, FollowColourAndNegativePositions)
{
    using Outcome = CommandLine::Outcome;
    struct Case {
        std::vector<std::string> args;
        Outcome outcome;
        std::optional<Rect> area;
        bool follow;
    };
    // With -f the area may be left out, but -p or -s alone is still incomplete. A value joined to
    // its option may begin with a minus, so -p-1280x-5 is a position, while a negative size is
    // refused. A bad colour ends the reading before -h is reached.
    const Case cases[] = {
        {{"-f"}, Outcome::run, std::nullopt, true},
        {{"-f", "-w", "-n"}, Outcome::run, std::nullopt, true},
        {{"-f", "-p1x2", "-s3x4"}, Outcome::run, Rect{1, 2, 3, 4}, true},
        {{"-f", "-p1x2"}, Outcome::missing_options, std::nullopt, true},
        {{"-s3x4", "-f"}, Outcome::missing_options, std::nullopt, true},
        {{"-p-1280x-5", "-s3x4"}, Outcome::run, Rect{-1280, -5, 3, 4}, false},
        {{"-p1x2", "-s-3x4"}, Outcome::bad_size, std::nullopt, false},
        {{"-p1x2", "-s3x4", "-c", "00ff00"}, Outcome::run, Rect{1, 2, 3, 4}, false},
        {{"-p1x2", "-s3x4", "-c", "green"}, Outcome::bad_colour, std::nullopt, false},
        {{"-c", "green", "-h"}, Outcome::bad_colour, std::nullopt, false},
        {{"-c", "#123456", "-f"}, Outcome::run, std::nullopt, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const CommandLine line = read(c.args);
        EXPECT_EQ(line.outcome, c.outcome);
        EXPECT_EQ(line.follow_input, c.follow);
        // For other outcomes the table gives no area, and whatever was read by then is left
        // unchecked.
        if (c.outcome == Outcome::run) {
            EXPECT_EQ(line.area, c.area);
        }
    }
    const CommandLine coloured = read({"-f", "-c", "#123456"});
    EXPECT_EQ(std::lround(coloured.colour.red * 255), 0x12);
    EXPECT_EQ(std::lround(coloured.colour.green * 255), 0x34);
    EXPECT_EQ(std::lround(coloured.colour.blue * 255), 0x56);
    // Without -c the red is 0.8, which is 204 of 255.
    const CommandLine plain = read({"-p1x2", "-s3x4"});
    EXPECT_EQ(plain.colour.red, 0.8);
    EXPECT_EQ(plain.colour.green, 0.0);
    EXPECT_STREQ(plain.position, "1x2");
    EXPECT_STREQ(read({"-c", "bad!", "-f"}).rejected, "bad!");
}

TEST(ProgramName, IsTheLastPathComponent)
{
    // Trailing slashes are dropped before the last component is taken, a lone slash stays, and an
    // empty path gives a dot, as with POSIX basename. A null argv[0] falls back to the program's
    // own name.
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
