// The X server's memory while the frame is shown, on Xvfb with xcompmgr at the sizes of
// common monitors: a composited window's storage is its whole size whatever its shape, so
// the frame's windows must cost the server no more than the pixels of its ring, and its
// repaints nothing that lasts. (A window over the whole monitor cost 8 MiB at 1920x1080
// and 127 MiB at 7680x4320; bench --only x11 gives the figures.)
#include <gtest/gtest.h>

#include "support/desktop.h"

namespace
{

using test::milliseconds;
using test::patience;

// Far above the noise of the server's own allocations, far below any monitor-sized buffer.
constexpr long bound_kib = 4 * 1024;

// The server's resident memory once it has gone quiet.
long settled_kib(const test::XServer &server)
{
    XSync(server.display(), False);
    server.server_process().wait_until_quiet(milliseconds(200), patience);
    return server.server_process().rss_kib();
}

TEST(ServerMemory, ShownFrameAndItsRepaintsCostTheServerLittleAtAnyMonitorSize)
{
    for (const auto &[width, height] : {std::pair{1920, 1080}, {3840, 2160}, {7680, 4320}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        auto server = test::XServer::xvfb(width, height);
        server->start_compositor();
        server->show_backdrop(test::desktop);
        ASSERT_TRUE(server->compositor_paints(patience));
        const long before = settled_kib(*server);

        auto program = test::run_on(*server, {"-n", "-p", "100x200", "-s", "640x480"});
        ASSERT_TRUE(program->wait_for_out("shown\n", patience)) << program->err();
        ASSERT_TRUE(program->wait_until_quiet(milliseconds(300), patience));
        EXPECT_LE(settled_kib(*server) - before, bound_kib) << "with the frame shown";

        for (int round = 0; round < 20; ++round) {
            for (const test::WindowFacts &band : server->mapped_windows())
                server->expose(band.id);
            ASSERT_TRUE(program->wait_until_quiet(milliseconds(100), patience));
        }
        EXPECT_LE(settled_kib(*server) - before, bound_kib) << "after 20 repaints";
        EXPECT_EQ(program->err(), "");
    }
}

} // namespace
