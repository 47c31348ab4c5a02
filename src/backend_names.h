// Reading a list of GDK backends as a user writes it in GDK_BACKEND, apart from GDK.
#pragma once

// Whether a backend list in GDK_BACKEND's form ("x11", "wayland,x11", "*") names any of
// the backends in `usable`, a list of the same form without "*".
bool names_usable_backend(const char *requested, const char *usable);
