// The layer shell's generated client header, included through here alone: the protocol names
// a parameter "namespace", which C++ reserves.
#pragma once

#define namespace name_space
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#undef namespace
