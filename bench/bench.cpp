// Measures what it costs to show the frame, for areaframe and for the floor program (bare
// Xlib and XRender), and for a second build of areaframe when AREAFRAME_BASELINE names
// one, interleaved run by run (each run starting with the next) on private Xvfb servers
// with xcompmgr:
//   time to frame   from exec to the frame's pixels in a capture of the root window
//   peak RSS        of the process with the frame shown
//   idle CPU        CPU time and voluntary context switches while the frame is shown
//   repaint         CPU time of one expose of the whole window, in the program and in
//                   the X server
// Usage: bench [--quick | --runs N]   (--quick: a few runs only, to keep the benchmark
// working; --runs: N runs of each program instead of 15, for differences of a few per cent)
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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
};

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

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

void idle_and_repaint(XServer &server, Contender &contender, const Settings &settings)
{
    auto process = start(server, contender);
    server.wait_for_pixel(100, 440, frame_red, milliseconds(20000));
    process->wait_until_quiet(milliseconds(300), milliseconds(10000));

    const long long cpu_before = process->cpu_ns();
    const long switches_before = process->usage().voluntary_switches;
    process->wait_for_exit(settings.idle);
    contender.idle_cpu_ms = static_cast<double>(process->cpu_ns() - cpu_before) / 1e6;
    contender.idle_switches = process->usage().voluntary_switches - switches_before;

    const Window window = server.mapped_windows().at(0).id;
    for (int i = 0; i < settings.repaints; ++i) {
        const long long client_before = process->cpu_ns();
        const long long server_before = server.server_process().cpu_ns();
        server.expose(window);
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
    std::printf("  %-30s", "metric (median)");
    for (const Contender *c : contenders)
        std::printf(" %11s", c->name);
    std::printf(" %8s%s\n", "ratio", contenders.size() > 2 ? "  vs baseline" : "");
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
    const double idle_s = static_cast<double>(settings.idle.count()) / 1000;
    print_row(
        "idle CPU over " + std::to_string(idle_s).substr(0, 3) + " s (ms)", contenders,
        [](const Contender &c) { return c.idle_cpu_ms; }, "%12.3f", false);
    print_row(
        "idle voluntary switches", contenders, [](const Contender &c) { return c.idle_switches; },
        "%12ld", false);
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

} // namespace

int main(int argc, char **argv)
{
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    Settings settings =
        quick ? Settings{3, milliseconds(1000), 3} : Settings{15, milliseconds(5000), 20};
    if (argc > 2 && std::strcmp(argv[1], "--runs") == 0)
        settings.runs = std::max(1, std::atoi(argv[2]));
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
    bench_size(1920, 1080, settings, contenders);
    bench_size(7680, 4320, settings, contenders);
    return 0;
}
