// Measures what it costs to show the frame, for areaframe and for the floor program (bare
// Xlib and XRender), interleaved run by run on private Xvfb servers with xcompmgr:
//   time to frame   from exec to the frame's pixels in a capture of the root window
//   peak RSS        of the process with the frame shown
//   idle CPU        CPU time and voluntary context switches while the frame is shown
//   repaint         CPU time of one expose of the whole window, in the program and in
//                   the X server
// Usage: bench [--quick]   (--quick: a few runs only, to keep the benchmark working)
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    Contender(const char *name, std::string path) : name(name), path(std::move(path)) {}
    const char *name;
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
    std::vector<std::string> argv{contender.name};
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

void print_row(const char *metric, double program, double floor)
{
    const double ratio = floor > 0 ? program / floor : 0;
    std::printf("  %-30s %12.2f %12.2f %8.2f\n", metric, program, floor, ratio);
}

// The first client of a new X server: a test harness's usual case, and the one where GDK
// still has to rank the server's visuals.
void first_clients(int width, int height, const Settings &settings, Contender &program,
                   Contender &floor)
{
    for (int run = 0; run < settings.runs; ++run) {
        for (Contender *contender : {&program, &floor}) {
            auto server = XServer::xvfb(width, height);
            server->start_compositor();
            server->show_backdrop(desktop);
            time_to_frame(*server, *contender, contender->first_frame_ms, contender->first_rss_kib);
        }
    }
}

void bench_size(int width, int height, const Settings &settings, Contender &program,
                Contender &floor)
{
    if (width == 1920)
        first_clients(width, height, settings, program, floor);
    auto server = XServer::xvfb(width, height);
    server->start_compositor();
    server->show_backdrop(desktop);
    program.frame_ms.clear();
    floor.frame_ms.clear();
    for (int run = 0; run < settings.runs; ++run) {
        time_to_frame(*server, program, program.frame_ms, program.rss_kib);
        time_to_frame(*server, floor, floor.frame_ms, floor.rss_kib);
    }
    idle_and_repaint(*server, program, settings);
    idle_and_repaint(*server, floor, settings);

    std::printf("\n%dx%d, %d runs each, interleaved\n", width, height, settings.runs);
    std::printf("  %-30s %12s %12s %8s\n", "metric (median)", program.name, floor.name, "ratio");
    if (!program.first_frame_ms.empty()) {
        print_row("time to frame, new server (ms)", median(program.first_frame_ms),
                  median(floor.first_frame_ms));
        print_row("peak RSS, new server (KiB)", median(program.first_rss_kib),
                  median(floor.first_rss_kib));
    }
    print_row("time to frame (ms)", median(program.frame_ms), median(floor.frame_ms));
    print_row("peak RSS (KiB)", median(program.rss_kib), median(floor.rss_kib));
    const double idle_s = static_cast<double>(settings.idle.count()) / 1000;
    std::printf("  %-30s %12.3f %12.3f\n",
                ("idle CPU over " + std::to_string(idle_s).substr(0, 3) + " s (ms)").c_str(),
                program.idle_cpu_ms, floor.idle_cpu_ms);
    std::printf("  %-30s %12ld %12ld\n", "idle voluntary switches", program.idle_switches,
                floor.idle_switches);
    print_row("repaint, program CPU (us)", median(program.repaint_client_us),
              median(floor.repaint_client_us));
    print_row("repaint, X server CPU (us)", median(program.repaint_server_us),
              median(floor.repaint_server_us));
    for (Contender *c : {&program, &floor}) {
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
    const Settings settings =
        quick ? Settings{3, milliseconds(1000), 3} : Settings{15, milliseconds(5000), 20};
    const char *program_path = std::getenv("AREAFRAME");
    const char *floor_path = std::getenv("AREAFRAME_FLOOR");
    if (program_path == nullptr || floor_path == nullptr) {
        std::fprintf(stderr, "bench: AREAFRAME and AREAFRAME_FLOOR must name the programs\n");
        return 2;
    }
    Contender program{"areaframe", program_path};
    Contender floor{"floor", floor_path};
    bench_size(1920, 1080, settings, program, floor);
    bench_size(7680, 4320, settings, program, floor);
    return 0;
}
