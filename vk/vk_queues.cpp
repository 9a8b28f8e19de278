// The guest's queue look-up. For now it hands the host's queue on; the swapchain
// present will also remember each queue's device and family here.
#include "runtime/hle.h"
#include "vk/vk_gen.h"
#include "vk/vk_wrap.h"

namespace nx::vk {

namespace {

void w_vkGetDeviceQueue(CPU& c) {
  if (!p_vkGetDeviceQueue) return wrap::absent(c, "vkGetDeviceQueue", wrap::Absent::kVoid);
  p_vkGetDeviceQueue(reinterpret_cast<VkDevice>(c.x[0]), u32(c.x[1]), u32(c.x[2]), reinterpret_cast<VkQueue*>(c.x[3]));
}

const HleRegistrar g_registration("vkGetDeviceQueue", hle_fn<w_vkGetDeviceQueue>);

}  // namespace

}  // namespace nx::vk
