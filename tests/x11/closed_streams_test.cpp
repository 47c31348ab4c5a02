// A starter may leave standard input, output or error closed. The program must then not
// let its display connection take the free descriptor, where its messages would be
// written into the X protocol stream: it fills the gap with /dev/null and shows the frame.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <csignal>
#include <map>

#include "support/desktop.h"

namespace
{

using test::frame_red;
using test::patience;

const std::vector<std::string> area_argv{"areaframe", "-p", "100x200", "-s", "640x480"};

// What a descriptor refers to: a file's path, or the kind of a socket, pipe or other
// object without its inode number, so that two runs compare equal.
std::string target_of(const std::string &link)
{
    char target[4096];
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length < 0)
        return "closed";
    const std::string text(target, static_cast<size_t>(length));
    const auto bracket = text.find(":[");
    return bracket == std::string::npos || text[0] == '/' ? text : text.substr(0, bracket);
}

// A running process's open descriptors and what each refers to.
std::map<int, std::string> descriptors(pid_t pid)
{
    std::map<int, std::string> result;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR *listing = opendir(dir.c_str());
    if (listing == nullptr)
        return result;
    while (const dirent *entry = readdir(listing))
        if (entry->d_name[0] != '.')
            result[std::stoi(entry->d_name)] = target_of(dir + "/" + entry->d_name);
    closedir(listing);
    return result;
}

class ClosedStreams : public test::CompositedDesktop
{
protected:
    // Shows the frame with the given standard descriptors changed and returns the
    // program's descriptors while the frame is on screen; the program is then ended.
    static std::map<int, std::string> descriptors_with_frame_shown(const test::Streams &streams)
    {
        test::Process program(test::program_path(), area_argv, server->environment(), -1,
                              test::Group::shared, streams);
        EXPECT_TRUE(server->wait_for_pixel(100, 440, frame_red, patience)) << program.err();
        auto result = descriptors(program.pid());
        program.send(SIGTERM);
        EXPECT_TRUE(program.wait_for_exit(patience).has_value());
        EXPECT_TRUE(test::eventually([] { return server->mapped_windows().empty(); }, patience));
        wait_until_repainted();
        return result;
    }
};

TEST_F(ClosedStreams, ClosedStandardDescriptorIsFilledAndTheFrameShows)
{
    // Descriptors 1 and 2 would name the test's output files; /dev/null stands for both.
    const test::Streams all_open{{1, "/dev/null"}, {2, "/dev/null"}};
    const auto usual = descriptors_with_frame_shown(all_open);
    ASSERT_EQ(usual.at(2), "/dev/null");
    for (const int closed : {0, 1, 2}) {
        SCOPED_TRACE("descriptor " + std::to_string(closed) + " closed at the start");
        test::Streams streams = all_open;
        streams[closed] = "";
        const auto seen = descriptors_with_frame_shown(streams);
        EXPECT_NE(seen.count(closed) ? seen.at(closed) : "closed", "socket");
        // The same descriptors as a run with all three open: /dev/null in the gap, the
        // display connection where it always is, and nothing more left open.
        EXPECT_EQ(seen, usual);
    }
}

} // namespace
