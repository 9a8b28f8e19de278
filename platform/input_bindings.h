// Key and button bindings as the input poller reads them.
#pragma once
#include "platform/pc_settings.h"

namespace nx::plat {

// Copies the binding settings into what the poller reads.
void apply_input_bindings(const PcMenuState& s);

}  // namespace nx::plat
