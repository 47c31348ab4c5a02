#include "command_line.h"

#include <gtest/gtest.h>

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
