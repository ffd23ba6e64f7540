#pragma once
// The generated layer-shell client code. Its get_layer_surface names an argument `namespace`,
// which C++ reserves; the name is only a parameter's, so it is renamed while included.

#define namespace layer_namespace
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#undef namespace
