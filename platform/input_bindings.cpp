// No input poller exists yet: nothing reads the bindings.
#include "platform/input_bindings.h"

namespace nx::plat {

void apply_input_bindings(const PcMenuState&) {}

}  // namespace nx::plat
