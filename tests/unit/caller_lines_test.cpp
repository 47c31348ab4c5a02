// The lines of -f: how standard input's bytes are cut into lines, which lines move or hide
// the frame, and how a rejected one is shown in its message.
#include "caller_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using Kind = AreaCommand::Kind;

// Tables of text check read_area_command and shown_line on single lines, and byte pieces fed to a
// LineCutter check which lines its take hands out. One test joins the two, passing cut lines on to
// read_area_command. Each cutter serves one input, as it holds an unfinished line between calls of
// add until a newline or finish completes it. In a row here, `area` is compared only where `kind`
// is area.
struct LineCase {
    std::string text;
    bool negative_positions; // whether the display takes them
    Kind kind;
    Rect area;
};

TEST(ReadAreaCommand, AreasAsTheCommandLineAndSlurpWriteThem)
{
    // The position takes x or a comma, the size only x, and blanks must part the two. Text after
    // the size is passed over, but hide allows nothing except blanks and a CR around it. A NUL
    // byte spoils either command, so those rows give their length explicitly: the literal alone
    // would end at the NUL. A negative size is bad even where negative positions are taken.
    // 2147483648 is one more than an int32_t holds, and 4294967296 would become 0 if it were cut
    // to 32 bits.
    const LineCase cases[] = {
        {"100x200 640x480", false, Kind::area, {100, 200, 640, 480}},
        {"100,200 640x480", false, Kind::area, {100, 200, 640, 480}},
        {"  100x200\t640x480", false, Kind::area, {100, 200, 640, 480}},
        {"100x200   640x480px and more", false, Kind::area, {100, 200, 640, 480}},
        {"100x200 640x480\r", false, Kind::area, {100, 200, 640, 480}},
        {"0x0 0x0", false, Kind::area, {0, 0, 0, 0}},
        {"+5x+6 7x8", false, Kind::area, {5, 6, 7, 8}},
        {"2147483647x2147483647 2147483647x2147483647",
         false,
         Kind::area,
         {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX}},
        {"-1280,0 640x480", true, Kind::area, {-1280, 0, 640, 480}},
        {"-2147483648x-2147483648 1x1", true, Kind::area, {INT32_MIN, INT32_MIN, 1, 1}},
        {"hide", false, Kind::hide, {}},
        {" hide \r", false, Kind::hide, {}},
        {"-1280,0 640x480", false, Kind::bad, {}},
        {"5x-1 640x480", false, Kind::bad, {}},
        {"100x200 -640x480", true, Kind::bad, {}},
        {"100x200 640x-480", true, Kind::bad, {}},
        {"2147483648x0 1x1", true, Kind::bad, {}},
        {"0x0 1x4294967296", true, Kind::bad, {}},
        {"100x200640x480", false, Kind::bad, {}},
        {"100x200,640x480", false, Kind::bad, {}},
        {"100;200 640x480", false, Kind::bad, {}},
        {"100x200 640,480", false, Kind::bad, {}},
        {"100X200 640x480", false, Kind::bad, {}},
        {"100x200", false, Kind::bad, {}},
        {"100x200 ", false, Kind::bad, {}},
        {"", false, Kind::bad, {}},
        {"   ", false, Kind::bad, {}},
        {"hide now", false, Kind::bad, {}},
        {"HIDE", false, Kind::bad, {}},
        {"hidden", false, Kind::bad, {}},
        {std::string("100x200 640x480\0", 16), false, Kind::bad, {}},
        {std::string("hide\0", 5), false, Kind::bad, {}},
        {"move 100x200 640x480", false, Kind::bad, {}},
    };
    for (const LineCase &c : cases) {
        // shown_line escapes the CR and NUL bytes of some rows, so a failure names its row
        // readably.
        SCOPED_TRACE("\"" + shown_line({c.text, false}) + "\"" +
                     (c.negative_positions ? " where negative positions are taken" : ""));
        const AreaCommand command = read_area_command({c.text, false}, c.negative_positions);
        EXPECT_EQ(command.kind, c.kind);
        if (c.kind == Kind::area) {
            EXPECT_EQ(command.area, c.area);
        }
    }
    // The same text with the flag unset would be an area, so the flag alone decides here.
    EXPECT_EQ(read_area_command({"1x2 3x4", true}, true).kind, Kind::bad)
        << "a line cut short is bad whatever it begins with";
}

// Flattens lines to strings, so that one comparison checks their number, order, text and overlong
// mark.
std::vector<std::string> texts(const std::deque<InputLine> &lines)
{
    std::vector<std::string> result;
    for (const InputLine &line : lines)
        result.push_back(line.text + (line.too_long ? " (too long)" : ""));
    return result;
}

TEST(LineCutter, LinesCompleteAtTheirNewlineWhateverThePieces)
{
    LineCutter cutter;
    cutter.add("1x2 3", 5);
    EXPECT_TRUE(cutter.take().empty()) << "half a line is no line yet";
    // These 12 bytes complete the held "1x2 3", bring hide and an empty line, which is kept as a
    // line of its own, and leave "5x6" held.
    cutter.add("x4\nhide\n\n5x6", 12);
    EXPECT_EQ(texts(cutter.take()), (std::vector<std::string>{"1x2 3x4", "hide", ""}));
    cutter.add(" 7x8", 4);
    EXPECT_TRUE(cutter.take().empty());
    cutter.finish();
    EXPECT_EQ(texts(cutter.take()), (std::vector<std::string>{"5x6 7x8"}))
        << "the end of the input completes a last line without its newline";
    // The first finish left nothing held, so a second one must not produce an empty line.
    cutter.finish();
    EXPECT_TRUE(cutter.take().empty()) << "an input ending after a newline has no more lines";
}

TEST(LineCutter, AnOverlongLineIsOneLineOfBoundedSize)
{
    // The limit counts the line, not its line ending.
    struct Case {
        const char *what;
        size_t length;
        const char *ending;
        bool too_long;
    };
    // Only a CR directly before the newline belongs to the line ending. With two CRs the first
    // counts as part of the line, making it one byte too long, and a CR followed by a 7 counts as
    // well.
    const Case cases[] = {
        {"as long as it may be", longest_line, "\n", false},
        {"a byte longer", longest_line + 1, "\n", true},
        {"a mebibyte", 1 << 20, "\n", true},
        {"as long as it may be, in CR LF", longest_line, "\r\n", false},
        {"a byte longer, in CR LF", longest_line + 1, "\r\n", true},
        {"as long as it may be and a CR, then more", longest_line, "\r7\n", true},
        {"as long as it may be and two CRs", longest_line, "\r\r\n", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LineCutter cutter;
        const std::string line = std::string(c.length, '7') + c.ending;
        // In pieces of 1000 bytes, as reads of a pipe would bring it.
        for (size_t at = 0; at < line.size(); at += 1000)
            cutter.add(line.data() + at, std::min<size_t>(1000, line.size() - at));
        // Added before anything is taken, so the cutter itself has to find where the overlong line
        // ends.
        cutter.add("hide\n", 5);
        const std::deque<InputLine> lines = cutter.take();
        // The checks below index both lines, so a wrong count has to end the test here.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].too_long, c.too_long);
        // An overlong line keeps only its first part. Any other keeps all but its newline, a CR
        // included: in CR LF the longest line gives a text of longest_line + 1 bytes.
        EXPECT_EQ(lines[0].text.size(),
                  c.too_long ? shown_of_long_line : line.size() - 1); // without the newline
        EXPECT_EQ(lines[1].text, "hide") << "the line after an overlong one is read as usual";
    }
}

TEST(LineCutter, CommandsAsLongAsTheyMayBeInEitherLineEnding)
{
    const std::string area = "100x200 640x480";
    // Blanks bring both commands to exactly longest_line bytes, after the area and before hide,
    // whose 4 letters are taken off the padding.
    const std::string padded_area = area + std::string(longest_line - area.size(), ' ');
    const std::string padded_hide = std::string(longest_line - 4, ' ') + "hide";
    for (const char *ending : {"\n", "\r\n"}) {
        SCOPED_TRACE(ending[0] == '\r' ? "CR LF" : "LF");
        for (const bool at_the_end : {false, true}) {
            LineCutter cutter;
            const std::string input = padded_area + ending + padded_hide + ending;
            // At the end of the input the last line needs no newline; a CR still ends it.
            cutter.add(input.data(), input.size() - (at_the_end ? 1 : 0));
            // Where the last newline was given, this must add no third line; where it was left
            // off, this completes the second.
            cutter.finish();
            const std::deque<InputLine> lines = cutter.take();
            ASSERT_EQ(lines.size(), 2u);
            const AreaCommand moved = read_area_command(lines[0], false);
            EXPECT_EQ(moved.kind, AreaCommand::Kind::area);
            EXPECT_EQ(moved.area, (Rect{100, 200, 640, 480}));
            EXPECT_EQ(read_area_command(lines[1], false).kind, AreaCommand::Kind::hide);
        }
    }
}

TEST(LineCutter, KeepsOnlyTheLastLinesWhileNobodyTakesThem)
{
    LineCutter cutter;
    std::string many;
    // Lines are numbered from 0, so with 10 more than the cutter keeps, those numbered 0 to 9 are
    // dropped and "10x0 1x1" becomes the first.
    for (size_t i = 0; i < LineCutter::waiting_lines + 10; ++i)
        many += std::to_string(i) + "x0 1x1\n";
    // Everything arrives in a single add, so the bound has to hold within one call and not just
    // between calls.
    cutter.add(many.data(), many.size());
    const std::deque<InputLine> lines = cutter.take();
    ASSERT_EQ(lines.size(), LineCutter::waiting_lines);
    EXPECT_EQ(lines.front().text, "10x0 1x1");
    EXPECT_EQ(lines.back().text, std::to_string(LineCutter::waiting_lines + 9) + "x0 1x1");
}

TEST(ShownLine, AlwaysOneLineOfPrintableText)
{
    // A backslash is escaped too, as \x5c, so that an escape in the message can't be mistaken for
    // text the caller wrote. A final CR is shown and not dropped, the UTF-8 bytes of é pass
    // unchanged, and a line marked too long gets three dots.
    const std::pair<InputLine, std::string> cases[] = {
        {{"100x200 oops", false}, "100x200 oops"},
        {{std::string("a\0b", 3), false}, "a\\x00b"},
        {{"tab\there\r", false}, "tab\\x09here\\x0d"},
        {{"bell\a esc\x1b[31m del\x7f", false}, "bell\\x07 esc\\x1b[31m del\\x7f"},
        {{"back\\slash", false}, "back\\x5cslash"},
        {{"caf\xc3\xa9", false}, "caf\xc3\xa9"},
        {{std::string(shown_of_long_line, 'x'), true},
         std::string(shown_of_long_line, 'x') + "..."},
        {{"", false}, ""},
    };
    for (const auto &[line, shown] : cases)
        EXPECT_EQ(shown_line(line), shown);
}

} // namespace
