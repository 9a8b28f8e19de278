// "appletOE": the application proxy and its state getter, controllers and application
// functions. One application that always has focus, docked unless NX_HANDHELD is set.
#pragma once
#include "runtime/types.h"

namespace nx {

constexpr u32 kResultNoAppletMessage = 0x680;
constexpr u32 kResultNoLaunchParameter = 0x2A80;
constexpr u32 kLaunchParameterPreselectedUser = 2;

// The pending applet messages at start, oldest first: focus state changed, operation
// mode changed, performance mode changed.
constexpr u32 kInitialAppletMessages[3] = {15, 30, 31};

}  // namespace nx
