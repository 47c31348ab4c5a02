// A stand-in for the program's GNOME Shell extension gone wrong, for the faults the real one
// cannot be made to commit: it owns the extension's bus name and lists one monitor, then
// refuses every frame (`refuse`) or never answers a ShowFrame at all (`silent`). Writes
// "ready" once the name is its own.
// Usage: fake-extension refuse|silent WIDTH HEIGHT
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

const char interface_xml[] = R"xml(<node>
  <interface name="org.areaframe.Shell1">
    <method name="GetMonitors">
      <arg name="monitors" type="a(uiiiid)" direction="out"/>
    </method>
    <method name="ShowFrame">
      <arg name="monitor_id" type="u" direction="in"/>
      <arg name="bands" type="a(iiiiay)" direction="in"/>
      <arg name="serial" type="u" direction="out"/>
    </method>
    <method name="HideFrame"/>
    <signal name="MonitorsChanged"/>
    <signal name="FramePainted">
      <arg name="serial" type="u"/>
    </signal>
  </interface>
</node>)xml";

struct Fake {
    bool refuse;
    int width;
    int height;
    std::vector<GDBusMethodInvocation *> unanswered; // held, so that no reply ever goes
};

void on_call(GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *method,
             GVariant *, GDBusMethodInvocation *invocation, gpointer data)
{
    auto *fake = static_cast<Fake *>(data);
    if (std::strcmp(method, "GetMonitors") == 0) {
        g_dbus_method_invocation_return_value(
            invocation,
            g_variant_new_parsed("([(uint32 1, 0, 0, %i, %i, 1.0)],)", fake->width, fake->height));
    } else if (std::strcmp(method, "ShowFrame") == 0 && fake->refuse) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.areaframe.Shell1.Error.BadBand",
                                                   "refused by the fake");
    } else if (std::strcmp(method, "ShowFrame") == 0) {
        fake->unanswered.push_back(invocation);
    } else {
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
}

void on_bus(GDBusConnection *connection, const gchar *, gpointer data)
{
    static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
    GDBusNodeInfo *node = g_dbus_node_info_new_for_xml(interface_xml, nullptr);
    g_dbus_connection_register_object(connection, "/org/areaframe/Shell", node->interfaces[0],
                                      &vtable, data, nullptr, nullptr);
    g_dbus_node_info_unref(node);
}

void on_name(GDBusConnection *, const gchar *, gpointer)
{
    std::printf("ready\n");
    std::fflush(stdout);
}

void on_name_lost(GDBusConnection *, const gchar *, gpointer)
{
    std::exit(1);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4 || (std::strcmp(argv[1], "refuse") != 0 && std::strcmp(argv[1], "silent") != 0)) {
        std::fprintf(stderr, "usage: fake-extension refuse|silent WIDTH HEIGHT\n");
        return 2;
    }
    Fake fake{std::strcmp(argv[1], "refuse") == 0, std::atoi(argv[2]), std::atoi(argv[3]), {}};
    g_bus_own_name(G_BUS_TYPE_SESSION, "org.areaframe.Shell", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus,
                   on_name, on_name_lost, &fake, nullptr);
    GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    return 0;
}
