// The program's connection to the session bus, on which the GNOME Shell extension of its
// own offers to draw the frame: opened with a bounded wait, and watched for the extension's
// name coming and going.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

// Where the extension answers on the bus.
namespace shell_names
{
constexpr char bus_name[] = "org.areaframe.Shell";
constexpr char object_path[] = "/org/areaframe/Shell";
constexpr char interface[] = "org.areaframe.Shell1";
} // namespace shell_names

using StartDeadline = std::chrono::steady_clock::time_point;

// The milliseconds left until `deadline`, at least 1, for a bounded call.
int milliseconds_left(StartDeadline deadline);

class ShellBus
{
public:
    // Connects to the session bus the environment names (DBUS_SESSION_BUS_ADDRESS, or the
    // runtime directory's `bus`), never starting one; nothing where there is none, or it has
    // not let the program in by `deadline`. Dispatches the default main context while it
    // waits, before any main loop runs.
    static std::unique_ptr<ShellBus> connect(StartDeadline deadline);
    ~ShellBus();
    ShellBus(const ShellBus &) = delete;
    ShellBus &operator=(const ShellBus &) = delete;

    GDBusConnection *connection() const { return connection_; }
    // From now on, from the main loop: `changed` hears the unique name of each new owner of
    // the extension's name, and an empty one when it loses its owner.
    void watch_owner(std::function<void(const std::string &)> changed);
    // The extension's name's owner now, asked with a wait bounded by `deadline`; empty
    // where it has none or the bus did not say in time.
    std::string owner(StartDeadline deadline) const;

private:
    explicit ShellBus(GDBusConnection *connection) : connection_(connection) {}
    static void on_owner_changed(GDBusConnection *, const gchar *, const gchar *, const gchar *,
                                 const gchar *, GVariant *parameters, gpointer data);

    GDBusConnection *connection_;
    guint owner_subscription = 0;
    std::function<void(const std::string &)> owner_changed;
};
