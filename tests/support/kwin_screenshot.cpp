// One of KWin's outputs at its device resolution, as a binary PPM on standard output, for
// the tests: KWin's screenshot service (org.kde.KWin.ScreenShot2 CaptureScreen) writes the
// pixels into a pipe and says in its reply how they are laid out. KWin admits the caller
// only when it runs with KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1.
//   kwin-screenshot OUTPUT
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace
{

// QImage's formats that KWin sends: 32 bits a pixel, BGRA in memory on a little-endian CPU.
constexpr uint32_t format_rgb32 = 4;
constexpr uint32_t format_argb32 = 5;
constexpr uint32_t format_argb32_premultiplied = 6;

int fail(const std::string &message)
{
    std::fprintf(stderr, "kwin-screenshot: %s\n", message.c_str());
    return 1;
}

uint32_t reply_uint(GVariant *results, const char *key)
{
    uint32_t value = 0;
    g_variant_lookup(results, key, "u", &value);
    return value;
}

std::vector<unsigned char> read_all(int fd)
{
    std::vector<unsigned char> bytes;
    unsigned char chunk[65536];
    for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;)
        bytes.insert(bytes.end(), chunk, chunk + got);
    return bytes;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2)
        return fail("usage: kwin-screenshot OUTPUT");
    GError *error = nullptr;
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr)
        return fail(error->message);
    int ends[2];
    if (pipe(ends) != 0)
        return fail("no pipe");
    GUnixFDList *fds = g_unix_fd_list_new_from_array(&ends[1], 1); // takes the write end
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "native-resolution", g_variant_new_boolean(TRUE));
    g_variant_builder_add(&options, "{sv}", "include-cursor", g_variant_new_boolean(FALSE));
    GVariant *reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus, "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2",
        "CaptureScreen", g_variant_new("(sa{sv}h)", argv[1], &options, 0),
        G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, 20000, fds, nullptr, nullptr, &error);
    g_object_unref(fds);
    if (reply == nullptr)
        return fail(error->message);
    GVariant *results = g_variant_get_child_value(reply, 0);
    const uint32_t width = reply_uint(results, "width");
    const uint32_t height = reply_uint(results, "height");
    const uint32_t stride = reply_uint(results, "stride");
    const uint32_t format = reply_uint(results, "format");
    if (format != format_rgb32 && format != format_argb32 && format != format_argb32_premultiplied)
        return fail("pixels in QImage format " + std::to_string(format));
    const std::vector<unsigned char> bytes = read_all(ends[0]);
    if (bytes.size() < static_cast<size_t>(stride) * height || stride < 4 * width)
        return fail("the pixels end early");
    std::printf("P6\n%u %u\n255\n", width, height);
    std::vector<unsigned char> row(3 * static_cast<size_t>(width));
    for (uint32_t y = 0; y < height; ++y) {
        const unsigned char *from = bytes.data() + static_cast<size_t>(y) * stride;
        for (size_t x = 0; x < width; ++x) {
            row[3 * x] = from[4 * x + 2];
            row[3 * x + 1] = from[4 * x + 1];
            row[3 * x + 2] = from[4 * x];
        }
        std::fwrite(row.data(), 1, row.size(), stdout);
    }
    return 0;
}
