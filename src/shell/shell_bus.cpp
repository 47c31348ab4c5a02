// The session bus for the GNOME Shell way: its address, a connection made within a bounded
// wait, and the extension's name's owner.
#include "shell_bus.h"

#include <glib.h>

#include <algorithm>

namespace
{

// The session bus's address as the environment gives it. Never GIO's own fallback, which
// may launch a bus of its own (dbus-launch) for a program that only asks.
std::string session_bus_address()
{
    const char *address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && address[0] != '\0')
        return address;
    const char *runtime = g_getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/')
        return {};
    gchar *path = g_build_filename(runtime, "bus", nullptr);
    std::string found;
    if (g_file_test(path, G_FILE_TEST_EXISTS)) {
        gchar *escaped = g_dbus_address_escape_value(path);
        found = std::string("unix:path=") + escaped;
        g_free(escaped);
    }
    g_free(path);
    return found;
}

// What a connection being made has come to.
struct Connecting {
    GDBusConnection *connection = nullptr;
    bool done = false;
};

} // namespace

int milliseconds_left(StartDeadline deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<int64_t>(left.count(), 1, 60000));
}

std::unique_ptr<ShellBus> ShellBus::connect(StartDeadline deadline)
{
    const std::string address = session_bus_address();
    if (address.empty())
        return nullptr;
    // The handshake runs in GIO's own thread: a bus that takes the connection and never
    // answers holds up the start no longer than the deadline. Where it answers too late,
    // the connection is dropped with the state it was made into.
    auto *connecting = new Connecting;
    GCancellable *cancellable = g_cancellable_new();
    g_dbus_connection_new_for_address(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable,
        [](GObject *, GAsyncResult *result, gpointer data) {
            auto *state = static_cast<Connecting *>(data);
            state->connection = g_dbus_connection_new_for_address_finish(result, nullptr);
            if (state->done && state->connection != nullptr)
                g_object_unref(state->connection); // given up on already
            if (state->done)
                delete state;
            else
                state->done = true;
        },
        connecting);
    bool timed_out = false;
    GSource *timeout = g_timeout_source_new(static_cast<guint>(milliseconds_left(deadline)));
    g_source_set_callback(
        timeout,
        [](gpointer data) -> gboolean {
            *static_cast<bool *>(data) = true;
            return G_SOURCE_REMOVE;
        },
        &timed_out, nullptr);
    g_source_attach(timeout, nullptr);
    while (!connecting->done && !timed_out)
        g_main_context_iteration(nullptr, TRUE);
    g_source_destroy(timeout);
    g_source_unref(timeout);
    const bool answered = connecting->done;
    if (!answered) {
        g_cancellable_cancel(cancellable);
        connecting->done = true; // the callback, when it comes, frees what it made
    }
    g_object_unref(cancellable);
    if (!answered)
        return nullptr;
    GDBusConnection *connection = connecting->connection;
    delete connecting;
    if (connection == nullptr)
        return nullptr;
    return std::unique_ptr<ShellBus>(new ShellBus(connection));
}

ShellBus::~ShellBus()
{
    if (owner_subscription != 0)
        g_dbus_connection_signal_unsubscribe(connection_, owner_subscription);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
}

void ShellBus::on_owner_changed(GDBusConnection *, const gchar *, const gchar *, const gchar *,
                                const gchar *, GVariant *parameters, gpointer data)
{
    const gchar *name = nullptr;
    const gchar *old_owner = nullptr;
    const gchar *new_owner = nullptr;
    g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
    static_cast<ShellBus *>(data)->owner_changed(new_owner);
}

void ShellBus::watch_owner(std::function<void(const std::string &)> changed)
{
    owner_changed = std::move(changed);
    owner_subscription = g_dbus_connection_signal_subscribe(
        connection_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
        "/org/freedesktop/DBus", shell_names::bus_name, G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed,
        this, nullptr);
}

std::string ShellBus::owner(StartDeadline deadline) const
{
    GVariant *reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetNameOwner", g_variant_new("(s)", shell_names::bus_name), G_VARIANT_TYPE("(s)"),
        G_DBUS_CALL_FLAGS_NONE, milliseconds_left(deadline), nullptr, nullptr);
    if (reply == nullptr)
        return {};
    const gchar *owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    std::string found = owner;
    g_variant_unref(reply);
    return found;
}
