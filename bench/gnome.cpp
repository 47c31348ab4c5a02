// Time to frame on GNOME Shell, through the extension and through Xwayland. The stroke's
// pixels are read with the Shell's own ScreenshotArea, which paints just a few pixels of
// the stage: quick enough to be asked again and again while the frame comes up.
#include "gnome.h"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "median.h"
#include "support/gnome_shell.h"

namespace
{

using namespace test;
using Clock = std::chrono::steady_clock;

const Rgb desktop{32, 64, 96};

// The Shell's screenshots of a small area, over a bus connection of the benchmark's own.
class StrokeProbe
{
public:
    StrokeProbe(const std::string &bus_address, const std::string &dir)
        : path(dir + "/probe.png"),
          bus(g_dbus_connection_new_for_address_sync(
              bus_address.c_str(),
              static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
              nullptr, nullptr, nullptr))
    {
    }
    ~StrokeProbe()
    {
        if (bus != nullptr)
            g_object_unref(bus);
        std::filesystem::remove(path);
    }
    bool usable() const { return bus != nullptr; }

    // Whether the pixel at (x, y) of the layout is the frame's red now.
    bool red_at(int x, int y) const
    {
        GVariant *reply = g_dbus_connection_call_sync(
            bus, "org.gnome.Shell", "/org/gnome/Shell/Screenshot", "org.gnome.Shell.Screenshot",
            "ScreenshotArea", g_variant_new("(iiiibs)", x, y, 1, 1, FALSE, path.c_str()),
            G_VARIANT_TYPE("(bs)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply == nullptr)
            return false;
        gboolean done = FALSE;
        g_variant_get(reply, "(b&s)", &done, nullptr);
        g_variant_unref(reply);
        if (!done)
            return false;
        const Screenshot shot = screenshot_from_png(path);
        return shot.width >= 1 && shot.height >= 1 && shot.at(0, 0) == frame_red;
    }

    // Polls until the pixel is red, or no longer is; false where it did not come to that
    // within `limit`.
    bool wait_for(int x, int y, bool red, milliseconds limit) const
    {
        const auto until = Clock::now() + limit;
        while (Clock::now() < until)
            if (red_at(x, y) == red)
                return true;
        return false;
    }

private:
    std::string path;
    GDBusConnection *bus;
};

struct Way {
    const char *name;
    bool extension;
    std::vector<double> frame_ms;
    std::vector<double> shown_ms;
    std::vector<double> rss_kib;
};

void end(test::Process &program, const StrokeProbe &probe)
{
    program.send(SIGTERM);
    program.wait_for_exit(milliseconds(10000));
    probe.wait_for(100, 440, false, milliseconds(10000));
}

// One run: exec to the left side's pixel at (100, 440), red through whichever way is on.
bool time_to_frame(const GnomeShell &shell, const StrokeProbe &probe, Way &way)
{
    shell.set_extension(way.extension);
    const auto started = Clock::now();
    auto program = shell.run({"-p", "100x200", "-s", "640x480"});
    const bool shown = probe.wait_for(100, 440, true, milliseconds(20000));
    const auto elapsed = std::chrono::duration<double, std::milli>(Clock::now() - started);
    if (!shown) {
        std::printf("gnome: %s showed no frame: %s\n", way.name, program->err().c_str());
        return false;
    }
    way.frame_ms.push_back(elapsed.count());
    program->wait_until_quiet(milliseconds(200), milliseconds(10000));
    way.rss_kib.push_back(static_cast<double>(program->peak_rss_kib()));
    end(*program, probe);
    return true;
}

// One run: exec to -n's `shown`, read as soon as it is written; no screenshot is asked for
// meanwhile.
bool time_to_shown(const GnomeShell &shell, const StrokeProbe &probe, Way &way)
{
    shell.set_extension(way.extension);
    const auto started = Clock::now();
    auto program = shell.run({"-n", "-p", "100x200", "-s", "640x480"});
    const auto until = started + milliseconds(20000);
    while (program->out().empty() && Clock::now() < until)
        usleep(500);
    const auto elapsed = std::chrono::duration<double, std::milli>(Clock::now() - started);
    if (program->out() != "shown\n") {
        std::printf("gnome: %s said no shown: %s\n", way.name, program->err().c_str());
        return false;
    }
    way.shown_ms.push_back(elapsed.count());
    end(*program, probe);
    return true;
}

} // namespace

void bench_gnome(int runs)
{
    std::string why;
    auto shell = GnomeShell::start(GnomeShell::Options{}, desktop, why);
    if (!shell) {
        std::printf("\nGNOME Shell: not measured: %s\n", why.c_str());
        return;
    }
    const Environment environment = shell->environment();
    const auto bus = environment.find("DBUS_SESSION_BUS_ADDRESS");
    const StrokeProbe probe(bus != environment.end() ? bus->second.value_or("") : "",
                            shell->runtime_dir());
    if (!probe.usable()) {
        std::printf("\nGNOME Shell: not measured: no connection to its session bus\n");
        return;
    }
    // What one look at the pixels takes, on a still screen: the resolution of the times.
    std::vector<double> probe_ms;
    for (int i = 0; i < 10; ++i) {
        const auto started = Clock::now();
        probe.red_at(100, 440);
        probe_ms.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    }
    Way extension{"extension", true, {}, {}, {}};
    Way xwayland{"Xwayland", false, {}, {}, {}};
    for (int run = 0; run < runs; ++run) {
        // Each way goes first in every other run, so that neither always follows the other.
        Way &first = run % 2 == 0 ? extension : xwayland;
        Way &second = run % 2 == 0 ? xwayland : extension;
        if (!time_to_frame(*shell, probe, first) || !time_to_frame(*shell, probe, second) ||
            !time_to_shown(*shell, probe, first) || !time_to_shown(*shell, probe, second))
            return;
    }
    std::printf("\nGNOME Shell 1920x1080 at scale 1, %d runs each (medians)\n", runs);
    std::printf("%-22s %12s %12s %8s\n", "metric", extension.name, xwayland.name, "ratio");
    const double frame = median(extension.frame_ms);
    const double frame_x = median(xwayland.frame_ms);
    std::printf("%-22s %12.1f %12.1f %8.2f\n", "time to frame (ms)", frame, frame_x,
                frame_x > 0 ? frame / frame_x : 0);
    std::printf("%-22s %12.1f\n", "one look (ms)", median(probe_ms));
    const double shown = median(extension.shown_ms);
    const double shown_x = median(xwayland.shown_ms);
    std::printf("%-22s %12.1f %12.1f %8.2f\n", "time to shown (ms)", shown, shown_x,
                shown_x > 0 ? shown / shown_x : 0);
    const double rss = median(extension.rss_kib);
    const double rss_x = median(xwayland.rss_kib);
    std::printf("%-22s %12.0f %12.0f %8.2f\n", "peak RSS (KiB)", rss, rss_x,
                rss_x > 0 ? rss / rss_x : 0);
}
