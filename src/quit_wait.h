// The end of a run: waiting for a quit request that a signal handler records.
#pragma once

#include <atomic>
#include <chrono>

// Returns once `requested` is true. The flag is looked at before the first wait, after
// every wake-up and at every deadline; a deadline lies one second after the clock
// reading that set it, and a wake-up before it keeps it, so the flag is never left
// unread for much more than a second. `now` reads the clock; `wait_until` blocks until
// a deadline at the latest and may return early.
template <typename Now, typename WaitUntil>
void wait_for_request(const std::atomic<bool> &requested, Now now, WaitUntil wait_until)
{
    for (;;) {
        const auto deadline = now() + std::chrono::seconds(1);
        if (requested)
            return;
        do {
            wait_until(deadline);
            if (requested)
                return;
        } while (now() < deadline);
    }
}
