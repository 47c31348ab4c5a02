// The program on GNOME Shell as its extension comes and goes: the frame through the
// extension while it runs, through Xwayland while it does not, moving between the two with
// nothing asked of the caller; without a session bus, or with one that never answers,
// through Xwayland and silently. At 150 % the two ways show apart: the extension's frame is
// the stroke's exact coverage of the device pixels, mutter's magnified Xwayland frame is not.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "gnome/on_shell.h"

namespace
{

using test::GnomeShell;
using test::Shown;

const Shown area{140, 130, 400, 300, 1.5};

class WayChanges : public test::OnShell<WayChanges>
{
public:
    static GnomeShell::Options options() { return {}; }

protected:
    void SetUp() override
    {
        OnShell::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        session->lay_out({{0, 0, area.scale}});
        session->set_extension(true);
    }

    // The exact frame through the extension, and no band window on Xwayland.
    static bool through_extension()
    {
        return test::eventually(
            [] {
                return !through_xwayland() &&
                       test::unlike_the_exact_frame(session->capture(0), area).empty();
            },
            test::patience);
    }

    // The frame's band windows on Xwayland, and its pixels on the screen.
    static bool back_through_xwayland()
    {
        return test::eventually(
            [] {
                return through_xwayland() && !test::unlike_the_exact_frame(
                                                  session->capture(0), area, test::desktop, false)
                                                  .empty();
            },
            test::patience);
    }

    static std::unique_ptr<test::Process> run(const test::Environment &env = {})
    {
        return session->run({"-n", "-p", "140x130", "-s", "400x300"}, env);
    }
};

TEST_F(WayChanges, ExtensionTurnedOffAndOnWhileTheFrameIsShown)
{
    auto program = run();
    ASSERT_TRUE(program->wait_for_out("shown\n", test::patience)) << program->err();
    EXPECT_TRUE(through_extension());

    session->set_extension(false);
    EXPECT_TRUE(program->wait_for_out("shown\nhidden\nshown\n", test::patience)) << program->out();
    EXPECT_TRUE(back_through_xwayland());

    session->set_extension(true);
    EXPECT_TRUE(program->wait_for_out("shown\nhidden\nshown\nhidden\nshown\n", test::patience))
        << program->out();
    EXPECT_TRUE(through_extension());
    EXPECT_TRUE(program->running());
    EXPECT_EQ(program->err(), "");
}

TEST_F(WayChanges, StartedWithoutTheExtensionGoesThroughItOnceItIsOn)
{
    session->set_extension(false);
    auto program = run();
    ASSERT_TRUE(program->wait_for_out("shown\n", test::patience)) << program->err();
    EXPECT_TRUE(back_through_xwayland());

    session->set_extension(true);
    EXPECT_TRUE(program->wait_for_out("shown\nhidden\nshown\n", test::patience)) << program->out();
    EXPECT_TRUE(through_extension());
    EXPECT_EQ(program->err(), "");
}

// The monitor's scale changed under a shown frame: the extension lists it anew, and the
// frame is drawn again for its new device pixels, exact there too.
TEST_F(WayChanges, ScaleChangedWhileTheFrameIsShown)
{
    auto program = run();
    ASSERT_TRUE(program->wait_for_out("shown\n", test::patience)) << program->err();
    EXPECT_TRUE(through_extension());

    session->lay_out({{0, 0, 1.25}});
    const Shown rescaled{area.left, area.top, area.width, area.height, 1.25};
    const std::vector<std::string> wrong = wait_for(0, rescaled);
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " pixels unlike the frame, first "
                               << (wrong.empty() ? "" : wrong.front());
    EXPECT_FALSE(through_xwayland());
    EXPECT_EQ(program->err(), "");
}

// The area's centre on the monitor, its stroke all past the monitor's edges, left of and
// above the layout's origin: nothing to draw, and the frame is shown as on the other ways.
TEST_F(WayChanges, StrokeOffTheMonitorIsShownAtOnce)
{
    auto program = session->run({"-n", "-p", "-10x-10", "-s", "1300x740"});
    EXPECT_TRUE(program->wait_for_out("shown\n", test::patience)) << program->err();
    EXPECT_TRUE(program->running());
    EXPECT_FALSE(through_xwayland());
    EXPECT_EQ(program->err(), "");
}

// A socket that takes a connection and never answers, as a session bus that hangs would.
class SilentBus
{
public:
    explicit SilentBus(const std::string &path) : path(path)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path)
            throw std::runtime_error("socket path too long: " + path);
        std::memcpy(address.sun_path, path.data(), path.size());
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            listen(fd, 4) != 0)
            throw std::runtime_error("cannot listen at " + path);
    }
    ~SilentBus()
    {
        close(fd);
        unlink(path.c_str());
    }
    SilentBus(const SilentBus &) = delete;
    SilentBus &operator=(const SilentBus &) = delete;

private:
    std::string path;
    int fd = -1;
};

// Without a session bus the program cannot know of the extension: Xwayland, silently. The
// runtime directory is one of the test's own with no bus in it, the compositor's socket
// named by its full path.
TEST_F(WayChanges, WithoutASessionBusThroughXwaylandSilently)
{
    const std::string runtime = session->runtime_dir() + "/without-bus";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    const std::string silent = session->runtime_dir() + "/silent-bus";
    const SilentBus hanging(silent);
    const test::Environment no_bus{
        {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
        {"XDG_RUNTIME_DIR", runtime},
        {"WAYLAND_DISPLAY", session->runtime_dir() + "/" + session->wayland_display()}};
    test::Environment hanging_bus = no_bus;
    hanging_bus["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + silent;
    for (const auto &[what, env] : {std::pair{"no session bus", no_bus},
                                    std::pair{"a session bus that never answers", hanging_bus}}) {
        SCOPED_TRACE(what);
        auto program = run(env);
        EXPECT_TRUE(program->wait_for_out("shown\n", test::patience)) << program->err();
        EXPECT_TRUE(back_through_xwayland());
        EXPECT_EQ(program->err(), "");
    }
}

} // namespace
