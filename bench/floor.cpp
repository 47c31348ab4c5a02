// The least a frame can cost on X11: bare Xlib and XRender, no toolkit. Four thin
// override-redirect ARGB windows, one per side of the frame, each with an empty input
// shape and filled with the frame's red on every expose. The benchmark measures areaframe
// against it.
//   floor -p <left>x<top> -s <width>x<height>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrender.h>
#include <X11/extensions/shape.h>

#include <cstdio>
#include <cstring>

// Parses the area, opens one 32-bit-deep window for each side, then sits in an event loop that
// repaints them. A window and its XRender picture are made together, and from then on the loop
// needs just the pictures. Nothing is painted at start: the first fill waits for the Expose that
// follows mapping. Without a display or a 32-bit TrueColor visual the program returns 1.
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

    // A window whose depth differs from its parent's needs its own colormap and border pixel, or
    // its creation fails with BadMatch. Override-redirect keeps the window manager from placing or
    // decorating it.
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.colormap = XCreateColormap(display, root, visual.visual, AllocNone);
    attributes.border_pixel = 0;
    attributes.background_pixel = 0;
    attributes.event_mask = ExposureMask;
    const auto w = static_cast<unsigned>(width);
    const auto h = static_cast<unsigned>(height);
    // The side strips start below the top one and end above the bottom one, so they do not
    // overlap. For 100x200 and 640x480 they are 640x3 at (100,200) and (100,677), then 3x474 at
    // (100,203) and (737,203).
    const XRectangle sides[4] = {
        {static_cast<short>(left), static_cast<short>(top), static_cast<unsigned short>(w), 3},
        {static_cast<short>(left), static_cast<short>(top + height - 3),
         static_cast<unsigned short>(w), 3},
        {static_cast<short>(left), static_cast<short>(top + 3), 3,
         static_cast<unsigned short>(h - 6)},
        {static_cast<short>(left + width - 3), static_cast<short>(top + 3), 3,
         static_cast<unsigned short>(h - 6)},
    };
    Picture pictures[4];
    for (int i = 0; i < 4; ++i) {
        const Window window = XCreateWindow(display, root, sides[i].x, sides[i].y, sides[i].width,
                                            sides[i].height, 0, 32, InputOutput, visual.visual,
                                            CWOverrideRedirect | CWColormap | CWBorderPixel |
                                                CWBackPixel | CWEventMask,
                                            &attributes);
        XShapeCombineRectangles(display, window, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
        XMapWindow(display, window);
        pictures[i] = XRenderCreatePicture(
            display, window, XRenderFindVisualFormat(display, visual.visual), 0, nullptr);
    }
    const XRenderColor red{0xcccc, 0, 0, 0xffff};
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        // A count above 0 means more Expose events for the same window follow, so the fill waits
        // for the last one.
        if (event.type != Expose || event.xexpose.count != 0)
            continue;
        for (const Picture picture : pictures)
            XRenderFillRectangle(display, PictOpOver, picture, &red, 0, 0, 0xffff, 0xffff);
        XFlush(display);
    }
}
