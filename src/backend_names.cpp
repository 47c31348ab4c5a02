// Reading GDK_BACKEND's list of backends.
#include "backend_names.h"

#include <algorithm>
#include <string>

bool names_usable_backend(const char *requested, const char *usable)
{
    // Commas at both ends make a name match only as a whole: "x1" is sought as ",x1,", which
    // ",wayland,x11," does not contain.
    const std::string list = std::string(",") + usable + ",";
    const std::string names(requested);
    size_t start = 0;
    while (start <= names.size()) {
        const size_t end = std::min(names.find(',', start), names.size());
        const std::string name = names.substr(start, end - start);
        if (name == "*" || (!name.empty() && list.find("," + name + ",") != std::string::npos))
            return true;
        // After the last name, end is names.size(), so this steps past it and ends the loop: for
        // "x11", start becomes 4, over 3.
        start = end + 1;
    }
    return false;
}
