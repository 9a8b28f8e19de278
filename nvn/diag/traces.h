// Pieces of the pass, skinning, NaN and compute traces that tests reach directly.
#pragma once
#include <string>

#include "runtime/types.h"

namespace nx::nvn::replay {

// Bytes per component and component count of an integer vertex format; {0, 0} otherwise.
struct IntLayout {
  u32 bytes = 0, components = 0;
};
IntLayout int_layout(u32 nvn_format);
// Four floats at p: "%.4g" each, blank-separated.
std::string floats(const u8* p);

// NX_TRACE_NAN is set.
bool trace_nan_on();

}  // namespace nx::nvn::replay
