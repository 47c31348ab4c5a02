// Measures what it costs to show the frame, for areaframe and for the floor program (bare
// Xlib and XRender), and for a second build of areaframe when AREAFRAME_BASELINE names
// one, interleaved run by run (each run starting with the next) on private Xvfb servers
// with xcompmgr:
//   time to frame   from exec to the frame's pixels in a capture of the root window
//   peak RSS        of the process with the frame shown
//   idle CPU        CPU time and voluntary context switches while the frame is shown
//   repaint         CPU time of one expose of every window of the frame, in the program
//                   and in the X server
//   server memory   the X server's resident memory with the frame shown, over that before,
//                   and its peak over repeated exposes, over that with the frame shown
// and the same in a headless sway, against the Wayland floor (bare libwayland-client and
// four thin layer surfaces), at each output size and scale:
//   time to frame   from exec to the stroke's pixels, read with screencopy
//   compositor      sway's resident memory with the frame shown, over that without it, and
//                   its CPU time for a repaint of a window below the frame, over that
//                   without the frame
// and, on Xvfb with xcompmgr and in a headless sway, moving a shown frame:
//   move            from writing a line to -f to the moved frame's pixels on the screen
//                   and none at the old place, against ending the process with SIGTERM and
//                   starting a new one at the new place
//   many moves      the program's resident memory and shared-memory mappings, and the X
//                   server's or sway's resident memory, after 100, 1,000 and 10,000 moves
//                   (3, 30 and 300 with --quick)
//   idle            CPU time and voluntary context switches while no line comes
// and, on a headless GNOME Shell (where gnome-shell is installed):
//   time to frame   from exec to the stroke's pixels through the program's Shell
//                   extension, against through Xwayland with the extension turned off
// Usage: bench [--quick | --runs N] [--only x11|wayland|moves|gnome]   (--quick: a few
// runs only, to keep the benchmark working; --runs: N runs of each program instead of 15,
// for differences of a few per cent; --only: one of the four parts)
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "gnome.h"
#include "median.h"
#include "screencopy.h"
#include "support/wayland_session.h"
#include "support/x_server.h"

namespace
{

using namespace test;
using Clock = std::chrono::steady_clock;

const Rgb desktop{32, 64, 96};
const std::vector<std::string> area_args{"-p", "100x200", "-s", "640x480"};

struct Settings {
    int runs;
    milliseconds idle;
    int repaints;
};

struct Contender {
    Contender(const char *name, const char *argv0, std::string path)
        : name(name), argv0(argv0), path(std::move(path))
    {
    }
    const char *name;  // in the table's header
    const char *argv0; // the name the program runs under
    std::string path;
    std::vector<double> frame_ms;
    std::vector<double> rss_kib;
    std::vector<double> first_frame_ms;
    std::vector<double> first_rss_kib;
    double idle_cpu_ms = 0;
    long idle_switches = 0;
    std::vector<double> repaint_client_us;
    std::vector<double> repaint_server_us;
    std::vector<double> server_shown_kib;
    std::vector<double> server_repaint_kib;
    std::vector<double> compositor_kib;
    std::vector<double> compositor_repaint_us;
    bool missed = false; // showed no frame in a run at this size: not run again there
};

std::unique_ptr<Process> start(const XServer &server, const Contender &contender)
{
    std::vector<std::string> argv{contender.argv0};
    argv.insert(argv.end(), area_args.begin(), area_args.end());
    return std::make_unique<Process>(contender.path, argv, server.environment());
}

void end(XServer &server, std::unique_ptr<Process> &process)
{
    process->send(SIGTERM);
    process->wait_for_exit(milliseconds(10000));
    process.reset();
    eventually([&] { return server.mapped_windows().empty(); }, milliseconds(10000));
}

void time_to_frame(XServer &server, Contender &contender, std::vector<double> &frame_ms,
                   std::vector<double> &rss_kib)
{
    const auto started = Clock::now();
    auto process = start(server, contender);
    const bool shown = server.wait_for_pixel(100, 440, frame_red, milliseconds(20000));
    const auto elapsed = std::chrono::duration<double, std::milli>(Clock::now() - started);
    if (!shown) {
        std::fprintf(stderr, "bench: %s showed no frame: %s\n", contender.name,
                     process->err().c_str());
        std::exit(1);
    }
    frame_ms.push_back(elapsed.count());
    process->wait_until_quiet(milliseconds(200), milliseconds(10000));
    rss_kib.push_back(static_cast<double>(process->peak_rss_kib()));
    end(server, process);
}

// The CPU time and wake-ups of a shown frame once it has gone quiet, over the idle time.
void measure_idle(Process &process, Contender &contender, const Settings &settings)
{
    process.wait_until_quiet(milliseconds(300), milliseconds(10000));
    const long long cpu_before = process.cpu_ns();
    const long switches_before = process.usage().voluntary_switches;
    process.wait_for_exit(settings.idle);
    contender.idle_cpu_ms = static_cast<double>(process.cpu_ns() - cpu_before) / 1e6;
    contender.idle_switches = process.usage().voluntary_switches - switches_before;
}

void idle_and_repaint(XServer &server, Contender &contender, const Settings &settings)
{
    auto process = start(server, contender);
    server.wait_for_pixel(100, 440, frame_red, milliseconds(20000));
    measure_idle(*process, contender, settings);

    const auto windows = server.mapped_windows();
    for (int i = 0; i < settings.repaints; ++i) {
        const long long client_before = process->cpu_ns();
        const long long server_before = server.server_process().cpu_ns();
        for (const test::WindowFacts &window : windows)
            server.expose(window.id);
        process->wait_until_quiet(milliseconds(100), milliseconds(10000));
        contender.repaint_client_us.push_back(
            static_cast<double>(process->cpu_ns() - client_before) / 1e3);
        contender.repaint_server_us.push_back(
            static_cast<double>(server.server_process().cpu_ns() - server_before) / 1e3);
    }
    end(server, process);
}

using Contenders = std::vector<Contender *>;

// One row of the table: each contender's value, then its ratio to the last one (the floor)
// and, with a baseline, the first's (areaframe's) ratio to the second's (the baseline's).
template <typename Value>
void print_row(const std::string &metric, const Contenders &contenders, Value value,
               const char *format = "%12.2f", bool ratios = true)
{
    std::printf("  %-30s", metric.c_str());
    for (const Contender *c : contenders)
        std::printf(format, value(*c));
    const double floor = static_cast<double>(value(*contenders.back()));
    const double program = static_cast<double>(value(*contenders.front()));
    if (ratios && floor > 0)
        std::printf(" %8.2f", program / floor);
    if (ratios && contenders.size() > 2 && value(*contenders[1]) > 0)
        std::printf(" %11.3f", program / static_cast<double>(value(*contenders[1])));
    std::printf("\n");
}

// The contenders in the order of one run: each run starts one further along, so that each
// takes every place in turn. A place has its own cost (the one after the floor program
// starts about a tenth faster than the next on a warm server), which would otherwise bias
// the comparison of two builds.
Contenders in_turn(const Contenders &contenders, int run)
{
    Contenders order = contenders;
    std::rotate(order.begin(), order.begin() + run % static_cast<int>(order.size()), order.end());
    return order;
}

// The first client of a new X server: a test harness's usual case, and the one where GDK
// still has to rank the server's visuals.
// The columns of a table: the metric, each contender, and their ratios.
void print_header(const Contenders &contenders)
{
    std::printf("  %-30s", "metric (median)");
    for (const Contender *c : contenders)
        std::printf(" %11s", c->name);
    std::printf(" %8s%s\n", "ratio", contenders.size() > 2 ? "  vs baseline" : "");
}

// What the shown frame costs while nothing changes: totals, with no ratio to the floor's
// nothing.
void print_idle_rows(const Settings &settings, const Contenders &contenders)
{
    const double idle_s = static_cast<double>(settings.idle.count()) / 1000;
    print_row(
        "idle CPU over " + std::to_string(idle_s).substr(0, 3) + " s (ms)", contenders,
        [](const Contender &c) { return c.idle_cpu_ms; }, "%12.3f", false);
    print_row(
        "idle voluntary switches", contenders, [](const Contender &c) { return c.idle_switches; },
        "%12ld", false);
}

void first_clients(int width, int height, const Settings &settings, const Contenders &contenders)
{
    for (int run = 0; run < settings.runs; ++run) {
        for (Contender *contender : in_turn(contenders, run)) {
            auto server = XServer::xvfb(width, height);
            server->start_compositor();
            server->show_backdrop(desktop);
            time_to_frame(*server, *contender, contender->first_frame_ms, contender->first_rss_kib);
        }
    }
}

void print_table(int width, int height, const Settings &settings, const Contenders &contenders)
{
    std::printf("\n%dx%d, %d runs each, interleaved\n", width, height, settings.runs);
    print_header(contenders);
    const auto row = [&](const std::string &metric, auto value) {
        print_row(metric, contenders, value);
    };
    if (!contenders[0]->first_frame_ms.empty()) {
        row("time to frame, new server (ms)",
            [](const Contender &c) { return median(c.first_frame_ms); });
        row("peak RSS, new server (KiB)",
            [](const Contender &c) { return median(c.first_rss_kib); });
    }
    row("time to frame (ms)", [](const Contender &c) { return median(c.frame_ms); });
    row("peak RSS (KiB)", [](const Contender &c) { return median(c.rss_kib); });
    print_idle_rows(settings, contenders);
    row("repaint, program CPU (us)",
        [](const Contender &c) { return median(c.repaint_client_us); });
    row("repaint, X server CPU (us)",
        [](const Contender &c) { return median(c.repaint_server_us); });
}

void bench_size(int width, int height, const Settings &settings, const Contenders &contenders)
{
    if (width == 1920)
        first_clients(width, height, settings, contenders);
    auto server = XServer::xvfb(width, height);
    server->start_compositor();
    server->show_backdrop(desktop);
    for (Contender *c : contenders)
        c->frame_ms.clear();
    for (int run = 0; run < settings.runs; ++run)
        for (Contender *c : in_turn(contenders, run))
            time_to_frame(*server, *c, c->frame_ms, c->rss_kib);
    for (Contender *c : contenders)
        idle_and_repaint(*server, *c, settings);

    print_table(width, height, settings, contenders);
    for (Contender *c : contenders) {
        c->first_frame_ms.clear();
        c->first_rss_kib.clear();
        c->rss_kib.clear();
        c->repaint_client_us.clear();
        c->repaint_server_us.clear();
    }
}

// Starts the kernel's count of a process's peak resident memory afresh from what it holds
// now.
void reset_peak_rss(const Process &process)
{
    std::FILE *refs =
        std::fopen(("/proc/" + std::to_string(process.pid()) + "/clear_refs").c_str(), "w");
    if (refs == nullptr || std::fputs("5", refs) < 0) {
        std::fprintf(stderr, "bench: cannot reset the X server's peak memory\n");
        std::exit(1);
    }
    std::fclose(refs);
}

// The X server's memory for one contender, on a server of its own so that none reuses
// what another's paints left free: the frame shown, over the server before it, and the
// peak over repeated exposes, over the frame shown.
void server_memory(int width, int height, Contender &contender, const Settings &settings)
{
    auto server = XServer::xvfb(width, height);
    server->start_compositor();
    server->show_backdrop(desktop);
    const Process &xserver = server->server_process();
    xserver.wait_until_quiet(milliseconds(200), milliseconds(10000));
    const long before = xserver.rss_kib();
    auto process = start(*server, contender);
    server->wait_for_pixel(100, 440, frame_red, milliseconds(20000));
    process->wait_until_quiet(milliseconds(300), milliseconds(10000));
    xserver.wait_until_quiet(milliseconds(200), milliseconds(10000));
    const long shown = xserver.rss_kib();
    reset_peak_rss(xserver);
    const auto windows = server->mapped_windows();
    for (int i = 0; i < settings.repaints; ++i) {
        for (const test::WindowFacts &window : windows)
            server->expose(window.id);
        process->wait_until_quiet(milliseconds(100), milliseconds(10000));
    }
    xserver.wait_until_quiet(milliseconds(200), milliseconds(10000));
    contender.server_shown_kib.push_back(static_cast<double>(shown - before));
    contender.server_repaint_kib.push_back(static_cast<double>(xserver.peak_rss_kib() - shown));
    end(*server, process);
}

void bench_server_memory(const Settings &settings, const Contenders &contenders)
{
    const int runs = std::min(settings.runs, 5);
    std::printf("\nX server memory, %d runs each, %d exposes a run\n", runs, settings.repaints);
    print_header(contenders);
    for (const auto &[width, height] : {std::pair{1920, 1080}, {3840, 2160}, {7680, 4320}}) {
        for (int run = 0; run < runs; ++run)
            for (Contender *c : in_turn(contenders, run))
                server_memory(width, height, *c, settings);
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        print_row(size + ", shown (+KiB)", contenders,
                  [](const Contender &c) { return median(c.server_shown_kib); });
        print_row(size + ", repaints (+KiB)", contenders,
                  [](const Contender &c) { return median(c.server_repaint_kib); });
        for (Contender *c : contenders) {
            c->server_shown_kib.clear();
            c->server_repaint_kib.clear();
        }
    }
}

// In a Wayland session: the frame as a client of a headless sway (layer surfaces on its
// overlay layer), against the Wayland floor.

// An output of the session: its mode in device pixels and its scale.
struct WaylandOutput {
    int width, height, scale;
};

// The session, the benchmark's own screencopy connection to it, and the output's scale.
struct Stage {
    Sway &sway;
    ScreenCopy &copier;
    int scale;
};

const Rgb below_colours[2]{{40, 120, 40}, {120, 40, 40}};

// Whether the frame's left side shows: a few pixels around its stroke (at layout x 99.5
// to 102.5), read at device resolution.
bool stroke_shown(const Stage &stage)
{
    const Screenshot shot = stage.copier.capture(98, 438, 8, 4);
    return shot.width == 8 * stage.scale && shot.at(3 * stage.scale, stage.scale) == frame_red;
}

// Polls as fast as the compositor hands out copies: each waits for its next frame.
bool wait_for_stroke(const Stage &stage, bool shown, milliseconds limit)
{
    const auto end = Clock::now() + limit;
    while (stroke_shown(stage) != shown)
        if (Clock::now() >= end)
            return false;
    return true;
}

std::unique_ptr<Process> start(const Stage &stage, const Contender &contender)
{
    std::vector<std::string> argv{contender.argv0};
    argv.insert(argv.end(), area_args.begin(), area_args.end());
    return std::make_unique<Process>(contender.path, argv, stage.sway.environment());
}

void end(const Stage &stage, std::unique_ptr<Process> &process)
{
    process->send(SIGTERM);
    process->wait_for_exit(milliseconds(10000));
    process.reset();
    wait_for_stroke(stage, false, milliseconds(10000));
}

// Starts a contender and waits until its frame shows and it has gone quiet; nothing, and
// the contender marked, where it shows none in time or did not before.
std::unique_ptr<Process> show(const Stage &stage, Contender &contender, double *elapsed_ms)
{
    if (contender.missed)
        return nullptr;
    const auto started = Clock::now();
    auto process = start(stage, contender);
    const bool shown = wait_for_stroke(stage, true, milliseconds(20000));
    if (elapsed_ms != nullptr)
        *elapsed_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    if (!shown) {
        std::fprintf(stderr, "bench: %s showed no frame in sway: %s\n", contender.name,
                     process->err().c_str());
        contender.missed = true;
        end(stage, process);
        return nullptr;
    }
    process->wait_until_quiet(milliseconds(200), milliseconds(10000));
    return process;
}

void time_to_frame(const Stage &stage, Contender &contender)
{
    const long compositor_before = stage.sway.compositor_process().rss_kib();
    double elapsed_ms = 0;
    auto process = show(stage, contender, &elapsed_ms);
    if (!process)
        return;
    contender.frame_ms.push_back(elapsed_ms);
    contender.rss_kib.push_back(static_cast<double>(process->peak_rss_kib()));
    contender.compositor_kib.push_back(
        static_cast<double>(stage.sway.compositor_process().rss_kib() - compositor_before));
    end(stage, process);
}

void idle(const Stage &stage, Contender &contender, const Settings &settings)
{
    auto process = show(stage, contender, nullptr);
    if (!process)
        return;
    measure_idle(*process, contender, settings);
    end(stage, process);
}

// A window below the frame, a square of which changes colour under the frame's top left
// corner (layout 80,180 to 380,480), and sway's CPU time for each change over a fixed
// time: sway's headless output wakes it every frame, so it is never quiet, but that costs
// the same with and without the frame.
class WindowBelow
{
public:
    // A floating window a little larger than the area; sway would tile it over the output.
    explicit WindowBelow(const Stage &stage)
        : stage_(stage), window_(stage.sway.open_x_window("below", below_colours[0])),
          gc_(XCreateGC(stage.sway.x_display(), window_, 0, nullptr))
    {
        stage.sway.command("[title=\"^below$\"] floating enable, resize set 740 580, "
                           "move position 50 150");
        eventually(
            [&] {
                const Screenshot shot = stage.copier.capture(60, 160, 1, 1);
                return !shot.pixels.empty() && shot.at(0, 0) == below_colours[0];
            },
            milliseconds(10000));
        std::vector<double> warming_up; // the first changes set up Xwayland's buffers
        repaint(5, warming_up);
    }
    ~WindowBelow()
    {
        XFreeGC(stage_.sway.x_display(), gc_);
        stage_.sway.close_x_window(window_);
    }
    WindowBelow(const WindowBelow &) = delete;
    WindowBelow &operator=(const WindowBelow &) = delete;

    void repaint(int count, std::vector<double> &compositor_us)
    {
        Display *display = stage_.sway.x_display();
        const Process &sway = stage_.sway.compositor_process();
        for (int i = 0; i < count; ++i) {
            const long long before = sway.cpu_ns();
            const Rgb &colour = below_colours[++changes_ % 2];
            XSetForeground(display, gc_,
                           static_cast<unsigned long>(colour.red) << 16 |
                               static_cast<unsigned long>(colour.green) << 8 |
                               static_cast<unsigned long>(colour.blue));
            XFillRectangle(display, window_, gc_, 30, 30, 300, 300);
            XSync(display, False);
            struct timespec three_frames {
                0, 50'000'000
            };
            nanosleep(&three_frames, nullptr);
            compositor_us.push_back(static_cast<double>(sway.cpu_ns() - before) / 1e3);
        }
    }

private:
    const Stage &stage_;
    Window window_;
    GC gc_;
    int changes_ = 0;
};

// What a repaint below costs sway with each contender's frame shown, over what it costs
// without a frame just before: other work on the machine changes both alike.
void repaints_below(const Stage &stage, const Contenders &contenders, const Settings &settings)
{
    WindowBelow below(stage);
    for (int round = 0; round < std::max(1, settings.runs / 3); ++round) {
        for (Contender *contender : in_turn(contenders, round)) {
            std::vector<double> bare_us;
            below.repaint(settings.repaints, bare_us);
            auto process = show(stage, *contender, nullptr);
            if (!process)
                continue;
            std::vector<double> shown_us;
            below.repaint(settings.repaints, shown_us);
            end(stage, process);
            contender->compositor_repaint_us.push_back(median(shown_us) - median(bare_us));
        }
    }
}

void print_wayland_table(const WaylandOutput &output, const Settings &settings,
                         const Contenders &contenders)
{
    std::printf("\nsway, %dx%d at scale %d, %d runs each, interleaved\n", output.width,
                output.height, output.scale, settings.runs);
    print_header(contenders);
    const auto row = [&](const std::string &metric, auto value) {
        print_row(metric, contenders, value);
    };
    row("time to frame (ms)", [](const Contender &c) { return median(c.frame_ms); });
    row("peak RSS (KiB)", [](const Contender &c) { return median(c.rss_kib); });
    row("sway memory, frame shown (KiB)",
        [](const Contender &c) { return median(c.compositor_kib); });
    print_idle_rows(settings, contenders);
    // Each a difference of two medians, near nothing for the floor: no ratio.
    print_row(
        "sway CPU, repaint below (+us)", contenders,
        [](const Contender &c) { return median(c.compositor_repaint_us); }, "%12.2f", false);
    for (const Contender *c : contenders)
        if (c->missed)
            std::printf("  (%s showed no frame here: its figures are missing)\n", c->name);
}

// Sets the output's refresh rate: sway's headless output repaints at most once a frame.
void set_refresh(const Sway &sway, const WaylandOutput &output, int hertz)
{
    const std::string mode = "output " + Sway::output_name(0) + " mode --custom " +
                             std::to_string(output.width) + "x" + std::to_string(output.height) +
                             "@" + std::to_string(hertz) + "Hz";
    if (!sway.command(mode))
        throw std::runtime_error("sway refused: " + mode);
}

void bench_wayland_output(Sway &sway, ScreenCopy &copier, const WaylandOutput &output,
                          const Settings &settings, const Contenders &contenders, bool &any_missed)
{
    sway.lay_out({{0, 0, output.width, output.height, output.scale}});
    const Stage stage{sway, copier, output.scale};
    for (Contender *c : contenders)
        c->missed = false;
    // At 60 Hz every time to frame would be rounded up to the next frame, 16.7 ms apart.
    set_refresh(sway, output, 1000);
    for (int run = 0; run < settings.runs; ++run)
        for (Contender *c : in_turn(contenders, run))
            time_to_frame(stage, *c);
    for (Contender *c : contenders)
        idle(stage, *c, settings);
    // The repaints at a monitor's usual rate, so that sway's own frames cost little.
    set_refresh(sway, output, 60);
    repaints_below(stage, contenders, settings);

    print_wayland_table(output, settings, contenders);
    for (Contender *c : contenders) {
        any_missed = any_missed || c->missed;
        c->frame_ms.clear();
        c->rss_kib.clear();
        c->compositor_kib.clear();
        c->compositor_repaint_us.clear();
    }
}

// Returns false where a contender showed no frame or sway could not be set up.
bool bench_wayland(const Settings &settings, bool quick, const Contenders &contenders)
{
    std::string why;
    auto sway = Sway::start(desktop, why);
    std::unique_ptr<ScreenCopy> copier;
    if (sway)
        copier = ScreenCopy::connect(sway->runtime_dir(), sway->wayland_display(), why);
    if (!copier) {
        std::printf("\nsway: not measured: %s\n", why.c_str());
        return true;
    }
    std::vector<WaylandOutput> outputs{{1920, 1080, 1}, {3840, 2160, 2}};
    if (!quick)
        outputs.push_back({7680, 4320, 2});
    bool any_missed = false;
    try {
        for (const WaylandOutput &output : outputs)
            bench_wayland_output(*sway, *copier, output, settings, contenders, any_missed);
    } catch (const std::runtime_error &error) { // sway refused an output's setting
        std::fprintf(stderr, "bench: %s\n", error.what());
        return false;
    }
    return !any_missed;
}

// Moving a shown frame between two places of the same size, their left sides at x 100 and
// 900 across the row y 440 (in X11's device pixels and sway's layout pixels alike).
struct Place {
    const char *line;
    std::vector<std::string> args;
};
const Place places[2] = {{"100x200 640x480\n", {"-p", "100x200", "-s", "640x480"}},
                         {"900x300 640x480\n", {"-p", "900x300", "-s", "640x480"}}};

// How a screen answers "which of the two places shows the frame's left side".
struct MoveScreen {
    std::function<std::pair<bool, bool>()> sides; // place 0's, place 1's
    Environment env;                              // of the program on that screen
    const Process *server;                        // the X server or the compositor
    const char *server_name;
};

// Polls without pause until the frame shows at `place` only; false after 10 s.
bool wait_for_place(const MoveScreen &screen, int place)
{
    const auto end = Clock::now() + std::chrono::seconds(10);
    for (;;) {
        const auto [first, second] = screen.sides();
        if (first == (place == 0) && second == (place == 1))
            return true;
        if (Clock::now() >= end)
            return false;
    }
}

double ms_since(Clock::time_point started)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
}

// The mappings of a process that hold shared memory: wl_shm pools (memfd), MIT-SHM
// segments (SYSV) and POSIX shared memory.
long shared_mappings(const Process &process)
{
    std::ifstream maps("/proc/" + std::to_string(process.pid()) + "/maps");
    long count = 0;
    for (std::string line; std::getline(maps, line);)
        count += line.find("memfd:") != std::string::npos ||
                         line.find("SYSV") != std::string::npos ||
                         line.find("/dev/shm/") != std::string::npos
                     ? 1
                     : 0;
    return count;
}

struct MoveFigures {
    std::vector<double> line_ms;
    std::vector<double> restart_ms;
    // After a hundredth of the moves, a tenth, and all of them.
    long rss_kib[3] = {0, 0, 0};
    long maps[3] = {0, 0, 0};
    long server_kib[3] = {0, 0, 0};
    double idle_cpu_ms = 0;
    long idle_switches = 0;
    int moves = 0;
};

std::unique_ptr<Process> start_at(const MoveScreen &screen, const std::string &path, int place)
{
    std::vector<std::string> argv{"areaframe"};
    argv.insert(argv.end(), places[place].args.begin(), places[place].args.end());
    return std::make_unique<Process>(path, argv, screen.env);
}

// Ending the frame and starting a new one at the other place, as callers had to.
void time_restarts(const MoveScreen &screen, const std::string &path, int runs, MoveFigures &out)
{
    auto process = start_at(screen, path, 0);
    wait_for_place(screen, 0);
    for (int run = 1; run <= runs; ++run) {
        process->wait_until_quiet(milliseconds(50), milliseconds(10000));
        const auto started = Clock::now();
        process->send(SIGTERM);
        auto next = start_at(screen, path, run % 2);
        if (!wait_for_place(screen, run % 2))
            throw std::runtime_error("a restarted frame did not show");
        out.restart_ms.push_back(ms_since(started));
        process->wait_for_exit(milliseconds(10000));
        process = std::move(next);
    }
    process->send(SIGTERM);
    process->wait_for_exit(milliseconds(10000));
}

// Moves by lines: timed for the first `runs`, then many more for what they cost over time.
void time_lines(const MoveScreen &screen, const std::string &path, int runs, int moves,
                const Settings &settings, MoveFigures &out)
{
    Pipe input;
    std::vector<std::string> args{"-f"};
    args.insert(args.end(), places[0].args.begin(), places[0].args.end());
    auto process = run_with_descriptor(input.read_end, "<&", args, screen.env, path);
    input.close_read();
    if (!wait_for_place(screen, 0))
        throw std::runtime_error("the frame did not show: " + process->err());
    for (int move = 1; move <= moves; ++move) {
        const bool timed = move <= runs;
        if (timed)
            process->wait_until_quiet(milliseconds(50), milliseconds(10000));
        const auto started = Clock::now();
        input.write_all(places[move % 2].line);
        if (!wait_for_place(screen, move % 2))
            throw std::runtime_error("a moved frame did not show: " + process->err());
        if (timed)
            out.line_ms.push_back(ms_since(started));
        const int sample = move == moves / 100  ? 0
                           : move == moves / 10 ? 1
                           : move == moves      ? 2
                                                : -1;
        if (sample < 0)
            continue;
        process->wait_until_quiet(milliseconds(200), milliseconds(10000));
        screen.server->wait_until_quiet(milliseconds(100), milliseconds(2000));
        out.rss_kib[sample] = process->rss_kib();
        out.maps[sample] = shared_mappings(*process);
        out.server_kib[sample] = screen.server->rss_kib();
    }
    out.moves = moves;
    process->wait_until_quiet(milliseconds(300), milliseconds(10000));
    const long long cpu_before = process->cpu_ns();
    const long switches_before = process->usage().voluntary_switches;
    process->wait_for_exit(settings.idle);
    out.idle_cpu_ms = static_cast<double>(process->cpu_ns() - cpu_before) / 1e6;
    out.idle_switches = process->usage().voluntary_switches - switches_before;
}

void print_moves(const char *where, const MoveFigures &f, const MoveScreen &screen,
                 const Settings &settings)
{
    std::printf("\nmoves on %s, %zu timed moves each way\n", where, f.line_ms.size());
    std::printf("  %-44s %11s %11s\n", "metric (median)", "-f line", "restart");
    std::printf("  %-44s %11.2f %11.2f\n", "move to the new place's pixels (ms)", median(f.line_ms),
                median(f.restart_ms));
    std::printf("  %-44s", "after this many moves");
    for (const int moves : {f.moves / 100, f.moves / 10, f.moves})
        std::printf(" %11d", moves);
    const auto sampled = [](const std::string &metric, const long(&values)[3]) {
        std::printf("  %-44s %11ld %11ld %11ld\n", metric.c_str(), values[0], values[1], values[2]);
    };
    std::printf("\n");
    sampled("program RSS (KiB)", f.rss_kib);
    sampled("program shared-memory mappings", f.maps);
    sampled(std::string(screen.server_name) + " RSS (KiB)", f.server_kib);
    const double idle_s = static_cast<double>(settings.idle.count()) / 1000;
    std::printf(
        "  %-44s %11.3f\n",
        ("idle CPU over " + std::to_string(idle_s).substr(0, 3) + " s, no line (ms)").c_str(),
        f.idle_cpu_ms);
    std::printf("  %-44s %11ld\n", "idle voluntary switches", f.idle_switches);
}

void bench_moves_on(const char *where, const MoveScreen &screen, const std::string &path,
                    const Settings &settings, bool quick)
{
    MoveFigures figures;
    const int runs = std::max(settings.runs * 2, 6);
    time_restarts(screen, path, runs, figures);
    time_lines(screen, path, runs, quick ? 300 : 10000, settings, figures);
    print_moves(where, figures, screen, settings);
}

void bench_moves(const std::string &path, const Settings &settings, bool quick)
{
    auto server = XServer::xvfb(1920, 1080);
    server->start_compositor();
    server->show_backdrop(desktop);
    const XServer &x = *server;
    const MoveScreen on_x11{
        [&x] {
            // Two pixels, not a whole capture: each poll stays short.
            return std::pair{x.pixel(100, 440) == frame_red, x.pixel(900, 440) == frame_red};
        },
        x.environment(), &x.server_process(), "X server"};
    bench_moves_on("Xvfb 1920x1080 with xcompmgr", on_x11, path, settings, quick);
    server.reset();

    std::string why;
    auto sway = Sway::start(desktop, why);
    std::unique_ptr<ScreenCopy> copier;
    if (sway)
        copier = ScreenCopy::connect(sway->runtime_dir(), sway->wayland_display(), why);
    if (!copier) {
        std::printf("\nmoves on sway: not measured: %s\n", why.c_str());
        return;
    }
    const WaylandOutput output{1920, 1080, 1};
    sway->lay_out({{0, 0, output.width, output.height, output.scale}});
    set_refresh(*sway, output, 1000);
    ScreenCopy &copy = *copier;
    const MoveScreen on_sway{
        [&copy] {
            // One row across both left sides, in one copy.
            const Screenshot shot = copy.capture(100, 440, 801, 1);
            if (shot.width != 801)
                return std::pair{false, false};
            return std::pair{shot.at(0, 0) == frame_red, shot.at(800, 0) == frame_red};
        },
        sway->environment(), &sway->compositor_process(), "sway"};
    bench_moves_on("sway 1920x1080 at scale 1, 1000 Hz", on_sway, path, settings, quick);
}

} // namespace

// The Wayland floor: named by AREAFRAME_WAYLAND_FLOOR, or built beside the X11 one.
std::string wayland_floor_path(const std::string &floor_path)
{
    const char *named = std::getenv("AREAFRAME_WAYLAND_FLOOR");
    if (named != nullptr && *named != '\0')
        return named;
    const size_t slash = floor_path.rfind('/');
    return (slash == std::string::npos ? std::string() : floor_path.substr(0, slash + 1)) +
           "wayland_floor";
}

int main(int argc, char **argv)
{
    bool quick = false;
    bool x11 = true;
    bool wayland = true;
    bool moves = true;
    bool gnome = true;
    int runs = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick")
            quick = true;
        else if (arg == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--only" && i + 1 < argc) {
            const std::string part = argv[++i];
            x11 = part == "x11";
            wayland = part == "wayland";
            moves = part == "moves";
            gnome = part == "gnome";
        } else {
            std::fprintf(stderr,
                         "usage: bench [--quick | --runs N] [--only x11|wayland|moves|gnome]\n");
            return 2;
        }
    }
    Settings settings =
        quick ? Settings{3, milliseconds(1000), 3} : Settings{15, milliseconds(5000), 20};
    if (runs > 0)
        settings.runs = runs;
    const char *program_path = std::getenv("AREAFRAME");
    const char *floor_path = std::getenv("AREAFRAME_FLOOR");
    const char *baseline_path = std::getenv("AREAFRAME_BASELINE");
    if (program_path == nullptr || floor_path == nullptr) {
        std::fprintf(stderr, "bench: AREAFRAME and AREAFRAME_FLOOR must name the programs\n");
        return 2;
    }
    Contender program{"areaframe", "areaframe", program_path};
    Contender floor{"floor", "floor", floor_path};
    Contenders contenders{&program, &floor};
    // Another build of the program, such as an older one, measured in the same runs.
    std::unique_ptr<Contender> baseline;
    if (baseline_path != nullptr && *baseline_path != '\0') {
        baseline = std::make_unique<Contender>("baseline", "areaframe", baseline_path);
        contenders.insert(contenders.begin() + 1, baseline.get());
        std::printf("areaframe: %s\nbaseline:  %s\n", program_path, baseline_path);
    }
    if (x11) {
        bench_size(1920, 1080, settings, contenders);
        bench_size(7680, 4320, settings, contenders);
        bench_server_memory(settings, contenders);
    }
    if (moves)
        bench_moves(program_path, settings, quick);
    if (gnome)
        bench_gnome(settings.runs);
    if (!wayland)
        return 0;
    Contender wayland_program{"areaframe", "areaframe", program_path};
    Contender wayland_floor{"floor", "wayland_floor", wayland_floor_path(floor_path)};
    Contenders wayland_contenders{&wayland_program, &wayland_floor};
    std::unique_ptr<Contender> wayland_baseline;
    if (baseline) {
        wayland_baseline = std::make_unique<Contender>("baseline", "areaframe", baseline->path);
        wayland_contenders.insert(wayland_contenders.begin() + 1, wayland_baseline.get());
    }
    // A short run checks that the benchmark works: a slow or missing frame is reported
    // above, not a failure.
    return bench_wayland(settings, quick, wayland_contenders) || quick ? 0 : 1;
}
