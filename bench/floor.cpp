// The least a frame can cost on X11: bare Xlib and XRender, no toolkit. An
// override-redirect ARGB window over the whole screen with an empty input shape, and four
// filled rectangles on every expose. The benchmark measures areaframe against it.
//   floor -p <left>x<top> -s <width>x<height>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrender.h>
#include <X11/extensions/shape.h>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    int left = 0, top = 0, width = 0, height = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "-p") == 0)
            std::sscanf(argv[i + 1], "%dx%d", &left, &top);
        else if (std::strcmp(argv[i], "-s") == 0)
            std::sscanf(argv[i + 1], "%dx%d", &width, &height);
    }
    Display *display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return 1;
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    XVisualInfo visual;
    if (!XMatchVisualInfo(display, screen, 32, TrueColor, &visual))
        return 1;

    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.colormap = XCreateColormap(display, root, visual.visual, AllocNone);
    attributes.border_pixel = 0;
    attributes.background_pixel = 0;
    attributes.event_mask = ExposureMask;
    const Window window = XCreateWindow(
        display, root, 0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen), 0, 32,
        InputOutput, visual.visual,
        CWOverrideRedirect | CWColormap | CWBorderPixel | CWBackPixel | CWEventMask, &attributes);
    XShapeCombineRectangles(display, window, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    XMapWindow(display, window);
    const Picture picture = XRenderCreatePicture(
        display, window, XRenderFindVisualFormat(display, visual.visual), 0, nullptr);
    const XRenderColor red{0xcccc, 0, 0, 0xffff};
    const auto w = static_cast<unsigned short>(width);
    const auto h = static_cast<unsigned short>(height);
    const auto x = static_cast<short>(left);
    const auto y = static_cast<short>(top);
    XRectangle sides[4] = {
        {x, y, w, 3},
        {x, static_cast<short>(y + h - 3), w, 3},
        {x, y, 3, h},
        {static_cast<short>(x + w - 3), y, 3, h},
    };
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == Expose && event.xexpose.count == 0) {
            XRenderFillRectangles(display, PictOpOver, picture, &red, sides, 4);
            XFlush(display);
        }
    }
}
