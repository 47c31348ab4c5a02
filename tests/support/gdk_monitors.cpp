// Prints the monitors GDK reports, one line each in its index order:
// logical x, y, width, height and the scale factor.
#define GDK_DISABLE_DEPRECATION_WARNINGS
#include <gdk/gdk.h>

#include <cstdio>

int main()
{
    if (!gdk_init_check(nullptr, nullptr))
        return 1;
    GdkScreen *screen = gdk_screen_get_default();
    for (int i = 0; i < gdk_screen_get_n_monitors(screen); ++i) {
        GdkRectangle geometry;
        gdk_screen_get_monitor_geometry(screen, i, &geometry);
        std::printf("%d %d %d %d %d\n", geometry.x, geometry.y, geometry.width, geometry.height,
                    gdk_screen_get_monitor_scale_factor(screen, i));
    }
    return 0;
}
