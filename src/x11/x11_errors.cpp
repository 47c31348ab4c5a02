// X errors of the frame's own requests, noted by a handler of the program's own ahead of
// GDK's, which still gets every error for the traps it sets itself.
#include "x11_errors.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include "messages.h"

namespace
{

// The first X error of the requests made while the work runs: its code is the cause; the
// errors that follow are its consequences, and GDK's own trap, last in, reports the last.
struct FirstError {
    unsigned long first_request;
    int code;
    XErrorHandler gdk_handler;
};
FirstError *first_error = nullptr;

int note_x_error(Display *display, XErrorEvent *error)
{
    if (error->serial >= first_error->first_request && first_error->code == 0)
        first_error->code = error->error_code;
    return first_error->gdk_handler(display, error);
}

} // namespace

bool without_x_errors(const char *doing, const std::function<void()> &work)
{
    GdkDisplay *gdk_display = gdk_display_get_default();
    Display *display = gdk_x11_display_get_xdisplay(gdk_display);
    gdk_x11_display_error_trap_push(gdk_display);
    FirstError noted{NextRequest(display), 0, XSetErrorHandler(note_x_error)};
    first_error = &noted;
    work();
    XSync(display, False);
    XSetErrorHandler(noted.gdk_handler);
    first_error = nullptr;
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    if (noted.code != 0)
        say("error: X error %d while %s", noted.code, doing);
    return noted.code == 0;
}
