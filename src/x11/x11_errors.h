// X errors of the frame's own requests on X11: trapped, so that an error is one line on
// standard error instead of the end of the run.
#pragma once

#include <functional>

// Runs `work` with X errors trapped and has the server take every request it made. Says
// "error: X error N while DOING" for the first error, which is the cause (a BadAlloc, say),
// and whether no error happened.
bool without_x_errors(const char *doing, const std::function<void()> &work);
