// The program against a fake compositor that commits, on demand, the faults no real one can
// be made to: an output of scale 0, a storm of configures with no buffer ever released,
// absurd sizes, closing the frame, an output withdrawn a batch after its surfaces were
// closed, a preferred fractional scale that changes while the frame is elsewhere, never
// answering, a protocol error and a dropped connection. What the program did is read from the
// fake's log of its requests, from its exit status and standard error, and from its /proc.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>

#include "support/desktop.h"

namespace
{

using test::milliseconds;
using test::patience;
using test::Process;

const std::vector<std::string> first_example{"-p", "100x200", "-s", "640x480"};
// The layout pixels the first example's stroke touches, 3 px wide centred on a path
// 1 px inside the area: left, top, right, bottom (exclusive).
struct Box {
    long long left, top, right, bottom;
};
const Box first_example_stroke{99, 199, 741, 681};

// One line of the fake compositor's log: its kind, then key=value fields.
struct Event {
    std::string kind;
    std::map<std::string, std::string> fields;

    bool has(const std::string &key) const { return fields.count(key) != 0; }
    const std::string &text(const std::string &key) const
    {
        const auto found = fields.find(key);
        if (found == fields.end())
            throw std::runtime_error(kind + " has no " + key);
        return found->second;
    }
    long long number(const std::string &key) const { return std::stoll(text(key)); }
};

std::vector<Event> parse_log(const std::string &log)
{
    std::vector<Event> events;
    // A line still being written, which a write across a page boundary can leave, waits
    // for the next reading.
    std::istringstream lines(log.substr(0, log.rfind('\n') + 1));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        Event event;
        words >> event.kind;
        for (std::string word; words >> word;) {
            const auto equals = word.find('=');
            if (equals != std::string::npos)
                event.fields[word.substr(0, equals)] = word.substr(equals + 1);
        }
        events.push_back(event);
    }
    return events;
}

size_t count_of(const std::vector<Event> &events, const std::string &kind)
{
    size_t count = 0;
    for (const Event &event : events)
        count += event.kind == kind ? 1 : 0;
    return count;
}

// What a committed buffer looked like: device size, buffer scale, viewport destination
// (-1 when unset) and how many of its pixels are the frame's red.
struct Drawing {
    long long width, height, scale, destination_width, destination_height, red;
};

// One layer surface of the program's, as the log tells it.
struct Band {
    long long width = 0, height = 0;             // as last configured
    long long asked_width = 0, asked_height = 0; // as the program last asked
    long long left = 0, top = 0;                 // margins
    bool closed = false, destroyed = false;
    long long last_configure = -1, last_ack = -1;
    std::set<long long> buffers; // every buffer ever committed on it
    std::optional<Drawing> drawn;

    bool live() const { return !closed && !destroyed; }
};

std::pair<long long, long long> read_size(const std::string &text)
{
    const auto x = text.find('x');
    return {std::stoll(text.substr(0, x)), std::stoll(text.substr(x + 1))};
}

std::map<long long, Band> bands_of(const std::vector<Event> &events)
{
    std::map<long long, Band> bands;
    std::map<long long, std::pair<long long, long long>> buffer_sizes;
    for (const Event &event : events) {
        const std::string &kind = event.kind;
        if (kind == "buffer_create")
            buffer_sizes[event.number("buffer")] = {event.number("width"), event.number("height")};
        if (!event.has("layer") || event.number("layer") == 0)
            continue;
        Band &band = bands[event.number("layer")];
        if (kind == "layer_margin") {
            band.left = event.number("left");
            band.top = event.number("top");
        } else if (kind == "layer_size") {
            band.asked_width = event.number("width");
            band.asked_height = event.number("height");
        } else if (kind == "configure") {
            band.width = event.number("width");
            band.height = event.number("height");
            band.last_configure = event.number("serial");
        } else if (kind == "ack") {
            band.last_ack = event.number("serial");
        } else if (kind == "closed") {
            band.closed = true;
        } else if (kind == "layer_destroy") {
            band.destroyed = true;
        } else if (kind == "commit" && event.text("buffer") != "null" &&
                   event.text("buffer") != "kept") {
            const long long buffer = event.number("buffer");
            const auto [width, height] = buffer_sizes[buffer];
            const auto [destination_width, destination_height] =
                read_size(event.text("destination"));
            band.buffers.insert(buffer);
            band.drawn = Drawing{width,
                                 height,
                                 event.number("scale"),
                                 destination_width,
                                 destination_height,
                                 event.number("red")};
        }
    }
    return bands;
}

std::vector<Band> live_bands(const std::vector<Event> &events)
{
    std::vector<Band> live;
    for (const auto &[number, band] : bands_of(events))
        if (band.live())
            live.push_back(band);
    return live;
}

// Whether a band shows its stroke at `scale` device pixels per layout pixel: a buffer of
// its size times the scale, told as such by the buffer scale or by a viewport destination
// of its layout size, with the frame's red in it.
bool drawn_at(const Band &band, long long scale)
{
    if (!band.drawn)
        return false;
    const Drawing &d = *band.drawn;
    const bool by_viewport =
        d.destination_width == band.width && d.destination_height == band.height && d.scale == 1;
    const bool by_buffer_scale = d.destination_width == -1 && d.scale == scale;
    return d.width == band.width * scale && d.height == band.height * scale &&
           (by_viewport || by_buffer_scale) && d.red > 0;
}

bool all_drawn_at(const std::vector<Event> &events, long long scale)
{
    const std::vector<Band> live = live_bands(events);
    for (const Band &band : live)
        if (!drawn_at(band, scale))
            return false;
    return !live.empty();
}

// The layout pixels the live bands cover together.
Box covered(const std::vector<Band> &bands)
{
    Box box{INT64_MAX, INT64_MAX, INT64_MIN, INT64_MIN};
    for (const Band &band : bands) {
        box.left = std::min(box.left, band.left);
        box.top = std::min(box.top, band.top);
        box.right = std::max(box.right, band.left + band.width);
        box.bottom = std::max(box.bottom, band.top + band.height);
    }
    return box;
}

void expect_covers_first_example(const std::vector<Event> &events)
{
    const std::vector<Band> live = live_bands(events);
    EXPECT_GE(live.size(), 1u);
    EXPECT_LE(live.size(), 4u);
    const Box box = covered(live);
    const Box &want = first_example_stroke;
    EXPECT_EQ(box.left, want.left);
    EXPECT_EQ(box.top, want.top);
    EXPECT_EQ(box.right, want.right);
    EXPECT_EQ(box.bottom, want.bottom);
}

bool all_acknowledged(const std::vector<Event> &events)
{
    const std::vector<Band> live = live_bands(events);
    for (const Band &band : live)
        if (band.last_ack != band.last_configure)
            return false;
    return !live.empty();
}

// Whether a band shows its stroke at `width` by `height` layout pixels times `scale`: a
// buffer of that size, told as such by the buffer scale or by a viewport destination.
bool drawn_at_size(const Band &band, long long width, long long height, double scale)
{
    if (!band.drawn)
        return false;
    const Drawing &d = *band.drawn;
    const bool by_viewport =
        d.destination_width == width && d.destination_height == height && d.scale == 1;
    const bool by_buffer_scale = d.destination_width == -1 && d.scale == scale;
    return d.width == std::llround(static_cast<double>(width) * scale) &&
           d.height == std::llround(static_cast<double>(height) * scale) &&
           (by_viewport || by_buffer_scale) && d.red > 0;
}

// Whether every live band is drawn at the size the program asked for, times `scale`, or at
// `hint` where the compositor's configure asked for that.
bool all_drawn_as_asked(const std::vector<Event> &events, double scale)
{
    const std::vector<Band> live = live_bands(events);
    for (const Band &band : live)
        if (!drawn_at_size(band, band.asked_width, band.asked_height, scale))
            return false;
    return !live.empty();
}

// The device pixels of the first example's stroke that the stroke covers wholly, at an
// integer scale: its ring between the outer edges, half a layout pixel outside the area, and
// the inner ones, two and a half inside.
long long first_example_full_pixels(long long scale)
{
    const auto span = [scale](double low, double high, bool outer) {
        return outer ? static_cast<long long>(std::floor(high * scale) - std::ceil(low * scale))
                     : static_cast<long long>(std::ceil(high * scale) - std::floor(low * scale));
    };
    return span(99.5, 740.5, true) * span(199.5, 680.5, true) -
           span(102.5, 737.5, false) * span(202.5, 677.5, false);
}

// Checks that the live bands are those of the first example as the program asks for them,
// drawn at `scale` with every wholly covered pixel of the stroke the frame's red.
void expect_first_example_as_asked(const std::vector<Event> &events, long long scale)
{
    std::vector<Band> live = live_bands(events);
    long long red = 0;
    for (Band &band : live) {
        EXPECT_TRUE(
            drawn_at_size(band, band.asked_width, band.asked_height, static_cast<double>(scale)))
            << "a band of " << band.asked_width << "x" << band.asked_height << " at " << band.left
            << "," << band.top << " drawn otherwise";
        red += band.drawn ? band.drawn->red : 0;
        band.width = band.asked_width;
        band.height = band.asked_height;
    }
    const Box box = covered(live);
    const Box &want = first_example_stroke;
    EXPECT_EQ(box.left, want.left);
    EXPECT_EQ(box.top, want.top);
    EXPECT_EQ(box.right, want.right);
    EXPECT_EQ(box.bottom, want.bottom);
    EXPECT_EQ(red, first_example_full_pixels(scale));
}

// Standard error holding exactly one line, which begins with `start`.
void expect_one_line(const std::string &err, const std::string &start)
{
    EXPECT_EQ(err.compare(0, start.size(), start), 0) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_GT(err.size(), start.size() + 1) << err;
    EXPECT_EQ(err.back(), '\n') << err;
}

long status_kib(pid_t pid, const std::string &key)
{
    const std::string status = test::read_file("/proc/" + std::to_string(pid) + "/status");
    const auto at = status.find("\n" + key + ":");
    return at == std::string::npos ? -1 : std::stol(status.substr(at + key.size() + 2));
}

int memfd_mappings(pid_t pid)
{
    std::istringstream maps(test::read_file("/proc/" + std::to_string(pid) + "/maps"));
    int count = 0;
    for (std::string line; std::getline(maps, line);)
        count += line.find("/memfd:") != std::string::npos ? 1 : 0;
    return count;
}

// The fake compositor of one test, in a runtime directory of its own (mode 700, as
// mkdtemp makes it), and the program as its only client.
class FakeCompositor
{
public:
    explicit FakeCompositor(const std::vector<std::string> &args)
    {
        const char *path = std::getenv("AREAFRAME_FAKE_COMPOSITOR");
        if (path == nullptr)
            throw std::runtime_error("AREAFRAME_FAKE_COMPOSITOR must name the fake compositor");
        char dir[] = "/tmp/areaframe-fake-XXXXXX";
        if (mkdtemp(dir) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        runtime_dir_ = dir;
        log_path_ = runtime_dir_ + "/log";
        std::vector<std::string> argv{"fake-compositor", "--socket", socket_, "--log", log_path_};
        argv.insert(argv.end(), args.begin(), args.end());
        process_ = std::make_unique<Process>(path, argv,
                                             test::Environment{{"XDG_RUNTIME_DIR", runtime_dir_}});
        ready_ = test::eventually([this] { return count_of(log(), "ready") == 1; }, patience);
    }
    ~FakeCompositor()
    {
        process_.reset();
        std::filesystem::remove_all(runtime_dir_);
    }
    FakeCompositor(const FakeCompositor &) = delete;
    FakeCompositor &operator=(const FakeCompositor &) = delete;

    bool ready() const { return ready_; }
    std::string why_not() const { return process_->err(); }

    std::unique_ptr<Process> run(const std::vector<std::string> &args) const
    {
        std::vector<std::string> argv{"areaframe"};
        argv.insert(argv.end(), args.begin(), args.end());
        test::Environment env{{"XDG_RUNTIME_DIR", runtime_dir_},
                              {"WAYLAND_DISPLAY", socket_},
                              {"WAYLAND_SOCKET", std::nullopt},
                              {"DISPLAY", std::nullopt},
                              {"GDK_BACKEND", std::nullopt}};
#ifdef __SANITIZE_ADDRESS__
        // AddressSanitizer holds freed memory back for a while, which the bounds on the
        // program's resident memory would count as the program's own.
        const char *options = std::getenv("ASAN_OPTIONS");
        env["ASAN_OPTIONS"] =
            std::string(options != nullptr ? options : "") + ":quarantine_size_mb=0";
#endif
        return std::make_unique<Process>(test::program_path(), argv, env);
    }

    std::vector<Event> log() const
    {
        return parse_log(test::read_file(log_path_));
    }
    // Waits until the log meets `condition`, while the program runs.
    bool wait_for(Process &program,
                  const std::function<bool(const std::vector<Event> &)> &condition) const
    {
        test::eventually([&] { return condition(log()) || !program.running(); }, patience);
        return condition(log());
    }
    void send(int signal_number)
    {
        process_->send(signal_number);
    }

private:
    std::string runtime_dir_;
    std::string log_path_;
    const std::string socket_ = "wayland-fake";
    std::unique_ptr<Process> process_;
    bool ready_ = false;
};

const std::vector<std::string> doubled_output{"--mode", "2560x1440", "--scale", "2"};

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(WaylandFaults, OutputScaleZeroCountsAsOne)
{
    struct Case {
        const char *what;
        std::vector<std::string> fake;
        bool while_shown; // the scale turns to 0 once the frame is drawn at scale 2
    };
    const Case cases[] = {
        {"from the start", {"--fault", "scale0"}, false},
        {"from the start, with a viewporter", {"--fault", "scale0", "--viewporter"}, false},
        {"while shown", doubled_output, true},
        {"while shown, with a viewporter",
         doubled_output + std::vector<std::string>{"--viewporter"}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FakeCompositor fake(c.fake);
        ASSERT_TRUE(fake.ready()) << "the fake compositor did not start: " << fake.why_not();
        auto program = fake.run(first_example);
        if (c.while_shown) {
            ASSERT_TRUE(fake.wait_for(*program, [](auto &log) { return all_drawn_at(log, 2); }))
                << "not drawn at scale 2; the program said: " << program->err();
            fake.send(SIGUSR1);
            ASSERT_TRUE(
                fake.wait_for(*program, [](auto &log) { return count_of(log, "output") == 1; }));
        }
        EXPECT_TRUE(fake.wait_for(*program, [](auto &log) { return all_drawn_at(log, 1); }))
            << "not drawn at scale 1; the program said: " << program->err();
        ASSERT_TRUE(program->wait_until_quiet(milliseconds(500), patience));
        EXPECT_TRUE(program->running());
        EXPECT_EQ(program->err(), "");
        expect_covers_first_example(fake.log());
    }
}

TEST(WaylandFaults, ConfigureStormWithoutReleasesIsAnsweredWithTheLastSerialInBoundedMemory)
{
    FakeCompositor fake(doubled_output + std::vector<std::string>{"--viewporter", "--fault",
                                                                  "configure-storm", "--count",
                                                                  "1000"});
    ASSERT_TRUE(fake.ready()) << "the fake compositor did not start: " << fake.why_not();
    auto program = fake.run(first_example);
    ASSERT_TRUE(fake.wait_for(*program, [](auto &log) { return all_drawn_at(log, 2); }))
        << "not drawn at scale 2; the program said: " << program->err();
    ASSERT_TRUE(fake.wait_for(
        *program, [](auto &log) { return count_of(log, "storm") == 1 && all_acknowledged(log); }))
        << "the last configure was not acknowledged; the program said: " << program->err();
    ASSERT_TRUE(program->wait_until_quiet(milliseconds(500), patience));
    const int mappings_before = memfd_mappings(program->pid());
    const long resident_before = status_kib(program->pid(), "VmRSS");

    for (size_t storms = 2; storms <= 4; ++storms) {
        fake.send(SIGUSR2);
        ASSERT_TRUE(fake.wait_for(*program,
                                  [storms](auto &log) {
                                      return count_of(log, "storm") == storms &&
                                             all_acknowledged(log);
                                  }))
            << "storm " << storms << " was not acknowledged; the program said: " << program->err();
    }
    ASSERT_TRUE(program->wait_until_quiet(milliseconds(500), patience));

    EXPECT_TRUE(program->running());
    EXPECT_EQ(program->err(), "");
    const std::vector<Band> live = live_bands(fake.log());
    for (const Band &band : live)
        EXPECT_LE(band.buffers.size(), 2u) << "buffers in flight on one surface";
    const int mappings_after = memfd_mappings(program->pid());
    EXPECT_LE(mappings_after, mappings_before);
    EXPECT_LE(mappings_after, static_cast<int>(2 * live.size()));
    EXPECT_LT(status_kib(program->pid(), "VmRSS") - resident_before, 1024);
}

// A layer surface's configured size is a hint that the band may undercut: a larger one, up
// to absurd, leaves each band its own size, drawn exactly; a smaller one the band takes.
TEST(WaylandFaults, GenerousSizeHintsLeaveEachBandItsOwnSize)
{
    struct Case {
        const char *size; // every configure's
        std::vector<std::string> output;
        long long scale;
        bool own_size; // the hint is larger than every band both ways, else smaller one way
    };
    const std::vector<std::string> plain{};
    const std::vector<std::string> viewed{"--viewporter"};
    const Case cases[] = {
        {"40000x1080", plain, 1, true},
        {"32767x32767", plain, 1, true},
        {"65535x65535", plain, 1, true},
        {"65536x65536", plain, 1, true},
        {"2147483647x2147483647", plain, 1, true},
        {"2147483648x2147483648", plain, 1, true}, // negative as an int
        {"20000x1080", doubled_output, 2, true},
        {"20000x1080", doubled_output + viewed, 2, true},
        {"40000x1080", viewed, 1, true},
        {"100x2", plain, 1, false},
        {"100x2", doubled_output + viewed, 2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.size) + " at scale " + std::to_string(c.scale) +
                     (c.output.size() % 2 == 1 ? " with a viewporter" : ""));
        FakeCompositor fake(c.output +
                            std::vector<std::string>{"--fault", "absurd-sizes", "--size", c.size});
        ASSERT_TRUE(fake.ready()) << "the fake compositor did not start: " << fake.why_not();
        auto program = fake.run({"-n", "-p", "100x200", "-s", "640x480"});
        ASSERT_TRUE(program->wait_for_out("shown\n", patience)) << program->err();
        ASSERT_TRUE(program->wait_until_quiet(milliseconds(300), patience));
        const std::vector<Event> log = fake.log();
        if (c.own_size) {
            expect_first_example_as_asked(log, c.scale);
        } else {
            // Each side of a band: the configure's where it is the smaller.
            for (const Band &band : live_bands(log))
                EXPECT_TRUE(drawn_at_size(band, std::min(band.width, band.asked_width),
                                          std::min(band.height, band.asked_height),
                                          static_cast<double>(c.scale)))
                    << "a band of " << band.asked_width << "x" << band.asked_height
                    << " configured " << band.width << "x" << band.height << " drawn otherwise";
        }
        EXPECT_TRUE(program->running());
        EXPECT_EQ(program->err(), "");
        EXPECT_EQ(count_of(log, "error"), 0u);
    }
}

TEST(WaylandFaults, BandsPastWhatABufferHoldsAreRefusedWithOneLineAndTheRunGoesOn)
{
    struct Case {
        const char *what;
        std::vector<std::string> fake;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        // A mode whose width times the scale overflows an int, and an area as large.
        {"an output of 3 * 2^29 device pixels at scale 2",
         {"--mode", "1610612736x1610612736", "--scale", "2"},
         {"-p", "0x0", "-s", "805306368x805306368"}},
        {"a band 40001 pixels wide on an output 40000 wide",
         {"--mode", "40000x720"},
         {"-p", "0x0", "-s", "40000x100"}},
        {"the same told by the compositor as a hint", // the hint is no help
         {"--mode", "40000x720", "--fault", "absurd-sizes", "--size", "40000x100"},
         {"-p", "0x0", "-s", "40000x100"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FakeCompositor fake(c.fake);
        ASSERT_TRUE(fake.ready()) << "the fake compositor did not start: " << fake.why_not();
        auto program = fake.run(c.args);
        ASSERT_TRUE(program->wait_for_err("areaframe: error: ", patience));
        ASSERT_TRUE(program->wait_until_quiet(milliseconds(500), patience));
        EXPECT_TRUE(program->running());
        EXPECT_EQ(program->err(),
                  "areaframe: error: cannot draw the frame at the size the compositor asks for\n");

        const std::vector<Event> log = fake.log();
        EXPECT_EQ(count_of(log, "disconnect"), 0u);
        EXPECT_EQ(count_of(log, "error"), 0u);
        for (const Event &event : log) {
            if (event.kind == "layer_size") {
                EXPECT_LT(event.number("width"), 1ll << 31);
                EXPECT_LT(event.number("height"), 1ll << 31);
            } else if (event.kind == "layer_margin") {
                for (const char *side : {"top", "right", "bottom", "left"})
                    EXPECT_GE(event.number(side), 0) << side;
            } else if (event.kind == "buffer_create") {
                EXPECT_GT(event.number("width"), 0);
                EXPECT_GT(event.number("height"), 0);
                EXPECT_LE(event.number("width"), 32767);
                EXPECT_LE(event.number("height"), 32767);
            }
        }
    }
}

// Whether a band closed by the compositor has been made again, in the same place and of the
// same size, after it.
bool made_again(const std::vector<Event> &events)
{
    const std::map<long long, Band> bands = bands_of(events);
    for (const auto &[closed, gone] : bands) {
        if (!gone.closed)
            continue;
        for (const auto &[number, band] : bands)
            if (number > closed && band.live() && band.left == gone.left && band.top == gone.top &&
                band.width == gone.width && band.height == gone.height)
                return true;
    }
    return false;
}

TEST(WaylandFaults, ClosedFrameIsMadeAgainWhileTheOutputRemains)
{
    FakeCompositor fake({"--fault", "close-once"});
    ASSERT_TRUE(fake.ready()) << "the fake compositor did not start: " << fake.why_not();
    auto program = fake.run(first_example);
    ASSERT_TRUE(fake.wait_for(*program,
                              [](auto &log) {
                                  return count_of(log, "closed") == 1 && made_again(log) &&
                                         all_drawn_at(log, 1);
                              }))
        << "the closed band was not made again and drawn; the program said: " << program->err();
    ASSERT_TRUE(program->wait_until_quiet(milliseconds(500), patience));

    const std::vector<Event> log = fake.log();
    for (const auto &[number, band] : bands_of(log)) {
        if (band.closed) {
            EXPECT_TRUE(band.destroyed) << "closed band " << number << " was left";
        }
    }
    expect_covers_first_example(log);
    EXPECT_TRUE(program->running());
    EXPECT_EQ(program->err(), "");
}

TEST(WaylandFaults, CompositorThatKeepsClosingTheFrameIsToldOnce)
{
    FakeCompositor fake({"--fault", "close-always"});
    ASSERT_TRUE(fake.ready()) << "the fake compositor did not start: " << fake.why_not();
    auto program = fake.run(first_example);
    const std::string line = "areaframe: error: the compositor keeps closing the frame\n";
    ASSERT_TRUE(program->wait_for_err(line, patience)) << program->err();
    // It stops making surfaces for the compositor to close.
    ASSERT_TRUE(program->wait_until_quiet(milliseconds(500), patience));
    const size_t made = count_of(fake.log(), "layer_create");
    ASSERT_TRUE(program->wait_until_quiet(milliseconds(500), patience));
    EXPECT_EQ(count_of(fake.log(), "layer_create"), made);
    EXPECT_EQ(program->err(), line);
}

// How many layer surfaces the log shows made after its first line of `kind`.
size_t layers_made_after(const std::vector<Event> &events, const std::string &kind)
{
    const auto first = std::find_if(events.begin(), events.end(),
                                    [&kind](const Event &event) { return event.kind == kind; });
    return first == events.end()
               ? 0
               : static_cast<size_t>(std::count_if(first, events.end(), [](const Event &event) {
                     return event.kind == "layer_create";
                 }));
}

// Headless sway cannot unplug an output; this one can. The frame leaves with its output,
// which takes no band of it along, and comes back with it. No band is made again on the
// output after the compositor has closed them, even where the output's withdrawal reaches
// the program in a later batch of events than the closes.
TEST(WaylandFaults, FrameLeavesWithAnUnpluggedOutputAndComesBackWithIt)
{
    struct Case {
        const char *what;
        std::vector<std::string> fake;
    };
    const Case cases[] = {
        {"closed and withdrawn at once", {}},
        {"closed, then withdrawn at the program's next request", {"--unplug-late"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FakeCompositor fake(c.fake);
        ASSERT_TRUE(fake.ready()) << "the fake compositor did not start: " << fake.why_not();
        auto program = fake.run({"-n", "-p", "100x200", "-s", "640x480"});
        ASSERT_TRUE(program->wait_for_out("shown\n", patience)) << program->out() << program->err();

        fake.send(SIGHUP);
        EXPECT_TRUE(program->wait_for_out("shown\nhidden\n", patience)) << program->out();
        const std::string lost = "areaframe: could not identify monitor\n";
        EXPECT_TRUE(program->wait_for_err(lost, patience)) << program->err();
        ASSERT_TRUE(program->wait_until_quiet(milliseconds(300), patience));
        const std::vector<Event> unplugged = fake.log();
        for (const auto &[number, band] : bands_of(unplugged))
            EXPECT_TRUE(band.destroyed) << "band " << number << " left on the unplugged output";
        EXPECT_EQ(layers_made_after(unplugged, "closed"), 0u)
            << "bands made again on the output being unplugged";

        fake.send(SIGHUP);
        ASSERT_TRUE(program->wait_for_out("shown\nhidden\nshown\n", patience))
            << program->out() << program->err();
        const std::vector<Event> log = fake.log();
        EXPECT_TRUE(all_drawn_at(log, 1));
        expect_covers_first_example(log);
        EXPECT_EQ(program->err(), lost);
    }
}

// The buffers committed after the log's first line of `kind` that are not drawn at `scale`
// for the size their band asked for, through a viewport of that size.
std::vector<std::string> drawn_otherwise_after(const std::vector<Event> &events,
                                               const std::string &kind, double scale)
{
    std::map<long long, std::pair<long long, long long>> asked;   // by layer
    std::map<long long, std::pair<long long, long long>> buffers; // by buffer
    std::vector<std::string> wrong;
    bool after = false;
    for (const Event &event : events) {
        after = after || event.kind == kind;
        if (event.kind == "layer_size")
            asked[event.number("layer")] = {event.number("width"), event.number("height")};
        else if (event.kind == "buffer_create")
            buffers[event.number("buffer")] = {event.number("width"), event.number("height")};
        if (!after || event.kind != "commit" || event.text("buffer") == "null" ||
            event.text("buffer") == "kept")
            continue;
        const auto [width, height] = asked[event.number("layer")];
        const auto [device_width, device_height] = buffers[event.number("buffer")];
        const auto destination = read_size(event.text("destination"));
        if (device_width != std::llround(static_cast<double>(width) * scale) ||
            device_height != std::llround(static_cast<double>(height) * scale) ||
            destination != std::pair{width, height})
            wrong.push_back("layer " + event.text("layer") + " of " + std::to_string(width) + "x" +
                            std::to_string(height) + " drawn " + std::to_string(device_width) +
                            "x" + std::to_string(device_height));
    }
    return wrong;
}

// What the compositor preferred for the frame's surfaces on an output says nothing of those
// the frame makes there after it has been elsewhere: the output may have changed its scale
// meanwhile, and the new surfaces hear of their scale only once they show. Until then they
// are drawn at the scale of the output's mode over its size.
TEST(WaylandFaults, FrameBackOnAnOutputDrawsAtItsScaleNowNotOnePreferredBefore)
{
    FakeCompositor fake({"--mode", "1920x1080", "--scale", "2", "--logical", "1280x720",
                         "--viewporter", "--fractional", "180", "--then-mode", "1600x900",
                         "--then-fractional", "150"});
    ASSERT_TRUE(fake.ready()) << "the fake compositor did not start: " << fake.why_not();
    auto program = fake.run({"-n", "-p", "100x200", "-s", "640x480"});
    ASSERT_TRUE(program->wait_for_out("shown\n", patience)) << program->err();
    ASSERT_TRUE(fake.wait_for(*program,
                              [](auto &log) {
                                  return count_of(log, "preferred_scale") > 0 &&
                                         all_drawn_as_asked(log, 1.5);
                              }))
        << "not drawn at 1.5; the program said: " << program->err();

    fake.send(SIGWINCH); // away, and back at 1.25
    ASSERT_TRUE(program->wait_for_out("shown\nhidden\n", patience)) << program->out();
    fake.send(SIGWINCH);
    ASSERT_TRUE(program->wait_for_out("shown\nhidden\nshown\n", patience)) << program->out();
    ASSERT_TRUE(fake.wait_for(*program, [](auto &log) { return all_drawn_as_asked(log, 1.25); }))
        << "not drawn at 1.25; the program said: " << program->err();
    ASSERT_TRUE(program->wait_until_quiet(milliseconds(300), patience));

    const std::vector<Event> log = fake.log();
    const std::vector<std::string> wrong = drawn_otherwise_after(log, "output_back", 1.25);
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " buffers at another scale, the first "
                               << wrong.front();
    EXPECT_EQ(program->err(), "areaframe: could not identify monitor\n");
}

TEST(WaylandFaults, SilentCompositorIsToldOnceAndTheProgramWaitsForIt)
{
    FakeCompositor fake({"--fault", "silent"});
    ASSERT_TRUE(fake.ready()) << "the fake compositor did not start: " << fake.why_not();
    auto program = fake.run(first_example);
    const std::string line = "areaframe: the Wayland compositor does not answer\n";
    ASSERT_TRUE(program->wait_for_err(line, patience)) << program->err();
    EXPECT_EQ(count_of(fake.log(), "connect"), 1u);
    ASSERT_TRUE(program->wait_until_quiet(milliseconds(500), patience));
    EXPECT_TRUE(program->running());
    EXPECT_EQ(program->err(), line);
    program->send(SIGTERM);
    EXPECT_TRUE(program->wait_for_exit(patience).has_value());
}

TEST(WaylandFaults, ProtocolErrorAndLostConnectionEndTheRunWithOneLine)
{
    struct Case {
        const char *fault;
        const char *logged; // the fake's own line for the fault
        std::string line;   // the whole message, or its beginning
        bool whole;
    };
    const Case cases[] = {
        {"protocol-error", "error",
         "areaframe: error: Wayland protocol error 1 on zwlr_layer_surface_v1\n", true},
        {"drop", "drop", "areaframe: error: lost the Wayland connection: ", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        FakeCompositor fake({"--fault", c.fault});
        ASSERT_TRUE(fake.ready()) << "the fake compositor did not start: " << fake.why_not();
        auto program = fake.run(first_example);
        const std::optional<int> status = program->wait_for_exit(patience);
        ASSERT_TRUE(status.has_value()) << program->err();
        EXPECT_EQ(count_of(fake.log(), c.logged), 1u);
        EXPECT_EQ(test::exit_code(*status), 1);
        if (c.whole)
            EXPECT_EQ(program->err(), c.line);
        else
            expect_one_line(program->err(), c.line);
    }
}

} // namespace
