// Commands an instance, physical device or device does not offer, called anyway by the
// name a game library's import reaches: on Mesa's CPU device under the validation layer,
// each is answered by the bridge with an error (or nothing, or 0) and one log line. The
// loader would call through a null pointer: every device command here would end the
// process if it reached the host.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/os/plat.h"
#include "platform/os/vulkan_loader.h"
#include "runtime/hle.h"
#include "tests/support/vk_validation.h"
#include "vk/vk_gen.h"
#include "vk/vk_wrap.h"
#include "tests/vk_bridge/guest_call.h"

namespace nx::vk {
namespace {

using nx::test::a;
using nx::test::guest;

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::vector<std::string> words(const char* list) {
  std::vector<std::string> out;
  for (const char* p = list; *p;) {
    const char* end = std::strchr(p, ' ');
    if (!end) end = p + std::strlen(p);
    out.emplace_back(p, end);
    p = *end ? end + 1 : end;
  }
  return out;
}

bool has_any(const std::vector<std::string>& list, const std::vector<std::string>& wanted) {
  for (const std::string& w : wanted)
    for (const std::string& l : list)
      if (w == l) return true;
  return false;
}

// The guest's objects, all made through the bridge: an instance of `version` with only
// the extensions the bridge always adds, its physical device, a device created with no
// extension, its queue and a command buffer.
struct Objects {
  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  VkCommandPool pool = VK_NULL_HANDLE;
  VkCommandBuffer buffer = VK_NULL_HANDLE;
  std::vector<std::string> instance_extensions{"VK_KHR_surface", plat::vulkan_surface_extension()};
  std::vector<std::string> supported;  // the physical device's device extensions

  // `asked`: instance extensions the guest enables besides those.
  explicit Objects(u32 version, const std::vector<const char*>& asked = {}) {
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.apiVersion = version;
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &app;
    info.enabledExtensionCount = u32(asked.size());
    info.ppEnabledExtensionNames = asked.data();
    instance_extensions.insert(instance_extensions.end(), asked.begin(), asked.end());
    if (guest("vkCreateInstance", {a(&info), 0, a(&instance)}) != VK_SUCCESS)
      throw std::runtime_error("no instance:\n" + test::run_log());
    u32 count = 1;
    guest("vkEnumeratePhysicalDevices", {a(instance), a(&count), a(&physical)});
    if (!physical) throw std::runtime_error("no physical device:\n" + test::run_log());
    count = 0;
    guest("vkEnumerateDeviceExtensionProperties", {a(physical), 0, a(&count), 0});
    std::vector<VkExtensionProperties> list(count);
    guest("vkEnumerateDeviceExtensionProperties", {a(physical), 0, a(&count), a(list.data())});
    for (u32 i = 0; i < count; ++i) supported.emplace_back(list[i].extensionName);

    float priority = 1.0f;
    VkDeviceQueueCreateInfo queue_info{};
    queue_info.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queue_info.queueCount = 1;
    queue_info.pQueuePriorities = &priority;
    VkDeviceCreateInfo device_info{};
    device_info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    device_info.queueCreateInfoCount = 1;
    device_info.pQueueCreateInfos = &queue_info;
    if (guest("vkCreateDevice", {a(physical), a(&device_info), 0, a(&device)}) != VK_SUCCESS)
      throw std::runtime_error("no device:\n" + test::run_log());
    guest("vkGetDeviceQueue", {a(device), 0, 0, a(&queue)});
    VkCommandPoolCreateInfo pool_info{};
    pool_info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    EXPECT_EQ(guest("vkCreateCommandPool", {a(device), a(&pool_info), 0, a(&pool)}), u64(VK_SUCCESS));
    VkCommandBufferAllocateInfo buffer_info{};
    buffer_info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    buffer_info.commandPool = pool;
    buffer_info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    buffer_info.commandBufferCount = 1;
    EXPECT_EQ(guest("vkAllocateCommandBuffers", {a(device), a(&buffer_info), a(&buffer)}), u64(VK_SUCCESS));
    if (!queue || !buffer) throw std::runtime_error("no queue or command buffer:\n" + test::run_log());
  }
  ~Objects() {
    guest("vkDestroyCommandPool", {a(device), a(pool), 0});
    guest("vkDestroyDevice", {a(device), 0});
    guest("vkDestroyInstance", {a(instance), 0});
  }

  // The handle a command taking `first` first is called on.
  u64 handle(First first) const {
    switch (first) {
      case First::kInstance:
        return a(instance);
      case First::kPhysicalDevice:
        return a(physical);
      case First::kDevice:
        return a(device);
      case First::kCommandBuffer:
        return a(buffer);
      default:
        // A queue, or another dispatchable object of the device the CPU driver cannot
        // make (an external compute queue): the queue carries the device's dispatch key.
        return g_first[unsigned(first)].offerer == First::kDevice ? a(queue) : 0;
    }
  }
  // The extensions that object has: its instance's, and for a physical device the device
  // extensions it supports.
  std::vector<std::string> extensions(First first) const {
    std::vector<std::string> out = instance_extensions;
    if (first == First::kPhysicalDevice) out.insert(out.end(), supported.begin(), supported.end());
    return out;
  }
};

const char* object_name(First first) {
  const First offerer = g_first[unsigned(first)].offerer;
  return offerer == First::kInstance ? "instance" : offerer == First::kPhysicalDevice ? "physical device" : "device";
}

// Calls table entry `index` twice by its registered name on the object of its first
// parameter, with every other argument 0 (and a stack of zeros): the answer is the
// error, 0 or nothing that its one log line states, and the line names what it needs.
void expect_refused(const Objects& o, u64 index, const std::vector<std::string>& needs) {
  const char* name = g_entries[index].name;
  SCOPED_TRACE(name);
  HostFn fn = hle_lookup(name);
  ASSERT_NE(fn, nullptr);
  const u64 handle = o.handle(g_needs[index].first);
  u64 stack[16] = {};
  u64 answers[2];
  for (u64& answer : answers) {
    CPU cpu{};
    cpu.x[0] = handle;
    cpu.sp = a(stack);
    fn(cpu);
    answer = cpu.x[0];
  }
  EXPECT_EQ(answers[0], answers[1]);
  const std::string log = test::run_log();
  const std::string head =
      std::string("vk: ") + name + " is not offered by this " + object_name(g_needs[index].first) + " (it needs ";
  ASSERT_EQ(count_of(log, head), 1u) << log;
  const std::size_t at = log.find(head) + head.size();
  const std::string line = log.substr(at, log.find('\n', at) - at);
  for (const std::string& n : needs) EXPECT_NE(line.find(n), std::string::npos) << line;
  if (answers[0] == handle) {
    EXPECT_TRUE(line.ends_with("): ignored")) << line;
  } else if (answers[0] == 0) {
    EXPECT_TRUE(line.ends_with("): 0")) << line;
  } else {
    EXPECT_EQ(answers[0], u64(u32(VK_ERROR_EXTENSION_NOT_PRESENT)));
    EXPECT_TRUE(line.ends_with("): VK_ERROR_EXTENSION_NOT_PRESENT")) << line;
  }
}

// Every table command an extension adds, on an instance, physical device or device
// that does not have the extension: the device was created with none, the instance has
// only the surface extensions the bridge always adds, and the physical device's own
// device extensions count as its.
TEST(Offers, ExtensionCommandsOnObjectsWithoutTheExtension) {
  const Objects o(VK_API_VERSION_1_3);
  std::size_t called = 0;
  for (u64 i = 0; i < g_entry_count; ++i) {
    const Needs& n = g_needs[i];
    if (n.first == First::kOther || !*n.extensions) continue;
    const std::vector<std::string> needs = words(n.extensions);
    if (has_any(o.extensions(n.first), needs)) continue;
    expect_refused(o, i, needs);
    ++called;
  }
  EXPECT_GT(called, 500u) << "the table's extension commands";
  // The hand-written wrappers too.
  EXPECT_NE(count_of(test::run_log(), "vk: vkCreateSwapchainKHR is not offered by this device (it needs "
                                      "VK_KHR_swapchain): VK_ERROR_EXTENSION_NOT_PRESENT\n"),
            0u);
  EXPECT_NE(count_of(test::run_log(), "vk: vkCmdDrawMeshTasksEXT is not offered by this device (it needs "
                                      "VK_EXT_mesh_shader): ignored\n"),
            0u);
  // A command taking an external compute queue first asks that queue's device.
  EXPECT_NE(count_of(test::run_log(), "vk: vkGetExternalComputeQueueDataNV is not offered by this device (it needs "
                                      "VK_NV_external_compute_queue): ignored\n"),
            0u);
}

// The core commands of the Vulkan versions after 1.0 on an instance that asked for 1.0,
// its physical device and a device of it: each is refused, as the lower of the
// instance's and the object's own versions counts.
TEST(Offers, CoreCommandsOfLaterVersions) {
  const Objects o(VK_API_VERSION_1_0);
  std::size_t called = 0;
  for (u64 i = 0; i < g_entry_count; ++i) {
    const Needs& n = g_needs[i];
    if (n.first == First::kOther || n.version <= VK_API_VERSION_1_0) continue;
    expect_refused(o, i, {"Vulkan " + std::to_string(VK_API_VERSION_MAJOR(n.version)) + "." +
                          std::to_string(VK_API_VERSION_MINOR(n.version))});
    ++called;
  }
  EXPECT_GT(called, 90u) << "the table's core commands after 1.0";
  // The 1.0 commands reach the driver.
  EXPECT_EQ(guest("vkDeviceWaitIdle", {a(o.device)}), u64(VK_SUCCESS));
  VkPhysicalDeviceProperties props{};
  guest("vkGetPhysicalDeviceProperties", {a(o.physical), a(&props)});
  EXPECT_GE(props.apiVersion, VK_API_VERSION_1_1);
}

// A name the bridge answers with the body of another name's wrapper, the extension that
// adds that very name, and a call of it on the physical device that says whether it was
// answered.
struct Alias {
  const char* name;
  const char* extension;
  bool (*answered)(const char* name, VkPhysicalDevice physical);
};

bool queue_families_answered(const char* name, VkPhysicalDevice physical) {
  u32 count = 0xDEAD;
  guest(name, {a(physical), a(&count), 0});
  if (count == 0xDEAD || count == 0 || count > 3) return false;
  std::vector<VkQueueFamilyProperties2> families(count, {VK_STRUCTURE_TYPE_QUEUE_FAMILY_PROPERTIES_2, nullptr, {}});
  guest(name, {a(physical), a(&count), a(families.data())});
  return count >= 1 && (families[0].queueFamilyProperties.queueFlags & VK_QUEUE_GRAPHICS_BIT) != 0;
}

constexpr Alias kAliases[] = {
    {"vkGetPhysicalDeviceQueueFamilyProperties2KHR", "VK_KHR_get_physical_device_properties2",
     queue_families_answered},
};

// On an instance that asked for Vulkan 1.0, the extension's name of a command that is
// core from 1.1 is offered by the extension alone: answered, with nothing for the
// validation layer to say, when the instance enabled it; refused with its line when not.
TEST(Offers, ExtensionNamesOfLaterCoreCommands) {
  for (const Alias& alias : kAliases) {
    SCOPED_TRACE(alias.name);
    {
      const Objects o(VK_API_VERSION_1_0, {alias.extension});
      const std::size_t before = test::validation_log().size();
      EXPECT_TRUE(alias.answered(alias.name, o.physical)) << test::run_log();
      EXPECT_EQ(test::validation_log().substr(before), "");
    }
    const Objects o(VK_API_VERSION_1_0);
    expect_refused(o, wrap::entry_index(alias.name), {alias.extension});  // fatal for a name not in the table
  }
}

// Each table command has a wrapper of its own, which asks for its own name's offer: a
// name registered with another's wrapper would be offered by the other name's version
// or extension. A name given a shared body belongs in kAliases above.
TEST(Offers, EveryTableNameHasItsOwnWrapper) {
  std::map<HostFn, std::string> seen;
  for (u64 i = 0; i < g_entry_count; ++i) {
    HostFn fn = hle_lookup(g_entries[i].name);
    ASSERT_NE(fn, nullptr) << g_entries[i].name;
    const auto [at, fresh] = seen.emplace(fn, g_entries[i].name);
    EXPECT_TRUE(fresh) << g_entries[i].name << " is answered by the wrapper of " << at->second;
  }
}

}  // namespace
}  // namespace nx::vk
