// The fuzz builds link the shader code alone: log lines go nowhere and there is no
// device, so formats take their fallbacks.
#include "nvn/device/nvn_vk.h"
#include "runtime/log.h"

namespace nx {
void log(const char*, ...) {}
namespace nvn {
bool native_r11g11b10() { return false; }
}  // namespace nvn
}  // namespace nx
