// The wait for a quit request, on a clock and a wait of the test's own.
#include "quit_wait.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace
{

using Clock = std::chrono::system_clock;
using std::chrono::milliseconds;

// A clock that moves only when a wait says so, and a record of every deadline waited for.
struct FakeWaits {
    Clock::time_point now{Clock::duration(1'000'000'000)};
    std::vector<Clock::time_point> deadlines;
    std::atomic<bool> requested{false};
    // Decides, for the n-th wait, how the wait ends: it may move the clock or set the flag.
    std::function<void(FakeWaits &, size_t, Clock::time_point)> on_wait;

    void run()
    {
        wait_for_request(
            requested, [this] { return now; },
            [this](Clock::time_point deadline) {
                deadlines.push_back(deadline);
                on_wait(*this, deadlines.size(), deadline);
            });
    }
};

TEST(WaitForRequest, FlagAlreadySetReturnsWithoutWaiting)
{
    FakeWaits waits;
    waits.requested = true;
    waits.on_wait = [](FakeWaits &, size_t, Clock::time_point) { FAIL() << "waited"; };
    waits.run();
    EXPECT_TRUE(waits.deadlines.empty());
}

TEST(WaitForRequest, EachTimeoutSetsAFreshDeadlineOneSecondOn)
{
    FakeWaits waits;
    const auto start = waits.now;
    waits.on_wait = [](FakeWaits &w, size_t n, Clock::time_point deadline) {
        w.now = deadline + milliseconds(3); // timed out, a little late
        if (n == 3)
            w.requested = true; // the signal came during the third wait
    };
    waits.run();
    EXPECT_EQ(waits.deadlines, (std::vector<Clock::time_point>{start + milliseconds(1000),
                                                               start + milliseconds(2003),
                                                               start + milliseconds(3006)}));
}

TEST(WaitForRequest, EarlyWakeUpKeepsTheDeadline)
{
    FakeWaits waits;
    const auto first_deadline = waits.now + milliseconds(1000);
    waits.on_wait = [](FakeWaits &w, size_t n, Clock::time_point deadline) {
        if (n <= 2)
            w.now += milliseconds(200); // spurious wake-ups, flag still false
        else if (n == 3)
            w.now = deadline;
        else
            w.requested = true;
    };
    waits.run();
    EXPECT_EQ(waits.deadlines,
              (std::vector<Clock::time_point>{first_deadline, first_deadline, first_deadline,
                                              first_deadline + milliseconds(1000)}));
}

TEST(WaitForRequest, FlagSetDuringAnEarlyWakeUpEndsTheWait)
{
    FakeWaits waits;
    waits.on_wait = [](FakeWaits &w, size_t, Clock::time_point) {
        w.now += milliseconds(10);
        w.requested = true;
    };
    waits.run();
    EXPECT_EQ(waits.deadlines.size(), 1u);
}

} // namespace
