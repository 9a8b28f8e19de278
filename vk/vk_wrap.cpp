#include "vk/vk_wrap.h"

#include <mutex>
#include <string>
#include <unordered_set>

#include "runtime/log.h"
#include "vk/vk_swapchain.h"

namespace nx::vk::wrap {

namespace {
std::mutex g_lock;
std::unordered_set<std::string>& g_told() {
  static auto* s = new std::unordered_set<std::string>;  // guest threads may call while the process ends
  return *s;
}
}  // namespace

void absent(CPU& c, const char* name, Absent kind) {
  bool first;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    first = g_told().insert(name).second;
  }
  if (first) log("vk: %s is not available on this host", name);
  if (kind == Absent::kResult) c.x[0] = u32(VK_ERROR_INITIALIZATION_FAILED);
  if (kind == Absent::kValue) c.x[0] = 0;
}

void note_queue2(u64 device, u64 info, u64 queue_out) {
  if (!info || !queue_out) return;
  const auto* queue_info = reinterpret_cast<const VkDeviceQueueInfo2*>(info);
  note_queue(*reinterpret_cast<const VkQueue*>(queue_out), reinterpret_cast<VkDevice>(device),
             queue_info->queueFamilyIndex);
}

}  // namespace nx::vk::wrap
