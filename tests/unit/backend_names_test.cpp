// Reading GDK_BACKEND: which lists name a usable backend.
#include "backend_names.h"

#include <gtest/gtest.h>

namespace
{

// A table of lists runs through names_usable_backend, each row giving the requested list, the
// usable backends and whether any of them is named.
struct BackendCase {
    const char *requested; // GDK_BACKEND as a user set it
    const char *usable;
    bool names_one;
};

TEST(NamesUsableBackend, AUsersListDecidesOnlyWhereItNamesAUsableBackend)
{
    // Entries count whole: x1 does not name x11. A * names whatever is usable, even after an
    // unusable quartz, while an empty list or a lone comma names nothing.
    const BackendCase cases[] = {
        {"x11", "x11", true},         {"x11", "wayland,x11", true},
        {"wayland", "x11", false},    {"wayland", "wayland,x11", true},
        {"wayland,x11", "x11", true}, {"*", "x11", true},
        {"quartz,*", "x11", true},    {"broadway", "wayland,x11", false},
        {"", "x11", false},           {",", "x11", false},
        {"x1", "x11", false},         {"x11,", "x11", true},
    };
    for (const BackendCase &c : cases)
        EXPECT_EQ(names_usable_backend(c.requested, c.usable), c.names_one)
            << "\"" << c.requested << "\" of \"" << c.usable << "\"";
}

} // namespace
