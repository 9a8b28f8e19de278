// The bridge's rules that need no device: the GPU choice, the family clamp and the
// debug callbacks, with fakes in the table's slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "runtime/hle.h"
#include "tests/vk_bridge/fake_objects.h"
#include "vk/vk_bridge_parts.h"
#include "vk/vk_gen.h"
#include "vk/vk_present_chain.h"
#include "vk/vk_swapchain.h"

namespace nx::vk {
namespace {

// ASSERT_NE in a helper returns only from the helper, so a name with no registered wrapper fails
// the test but the caller goes on with an unchanged cpu.
void run(const char* name, CPU& cpu) {
  HostFn fn = hle_lookup(name);
  ASSERT_NE(fn, nullptr) << name;
  fn(cpu);
}

// The cases expect choose_physical to pick the first discrete GPU, else index 0, and SIZE_MAX for
// an empty list: in {kCpu, kIntegrated, kDiscrete, kDiscrete} the first discrete is at 2, and
// {kIntegrated, kCpu}, which has none, gives 0.
TEST(Choice, DiscreteFirstElseTheHostsFirst) {
  constexpr u32 kIntegrated = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, kDiscrete = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU,
                kCpu = VK_PHYSICAL_DEVICE_TYPE_CPU;
  struct Case {
    std::vector<u32> types;
    std::size_t want;
  } cases[] = {
      {{}, SIZE_MAX},
      {{kCpu}, 0},
      {{kIntegrated, kDiscrete}, 1},
      {{kDiscrete, kDiscrete}, 0},
      {{kCpu, kIntegrated, kDiscrete, kDiscrete}, 2},
      {{kIntegrated, kCpu}, 0},
  };
  // Several cases have two types, so the streamed size only narrows which case failed.
  for (const Case& c : cases) EXPECT_EQ(choose_physical(c.types), c.want) << c.types.size();
}

// A host with five queue families, numbered in queueCount.
void five_families(VkPhysicalDevice, uint32_t* count, VkQueueFamilyProperties* out) {
  // The Vulkan two-call form: a null array asks only for the count, and this host always has five.
  if (!out) {
    *count = 5;
    return;
  }
  *count = std::min(*count, 5u);
  // Only the first min(*count, 5) entries are written, and family i gets queueCount 10 + i, so a
  // readback shows which host entry landed where: entry 1 holds 11.
  for (u32 i = 0; i < *count; ++i) out[i] = VkQueueFamilyProperties{VK_QUEUE_GRAPHICS_BIT, 10 + i, 64, {1, 1, 1}};
}
// Same host for the chained query; it writes only queueCount, so the sType the caller set is kept.
void five_families2(VkPhysicalDevice, uint32_t* count, VkQueueFamilyProperties2* out) {
  if (!out) {
    *count = 5;
    return;
  }
  *count = std::min(*count, 5u);
  for (u32 i = 0; i < *count; ++i) out[i].queueFamilyProperties.queueCount = 10 + i;
}

// The three table pointers are saved, aimed at the fakes, and restored at the end, so later tests
// reach the real host.
TEST(Families, AtMostThreeReachTheGuest) {
  auto saved = p_vkGetPhysicalDeviceQueueFamilyProperties;
  auto saved2 = p_vkGetPhysicalDeviceQueueFamilyProperties2;
  auto saved2_khr = p_vkGetPhysicalDeviceQueueFamilyProperties2KHR;
  p_vkGetPhysicalDeviceQueueFamilyProperties = five_families;
  p_vkGetPhysicalDeviceQueueFamilyProperties2 = five_families2;
  // The core and KHR names share one fake, so each of the three guest names sees the same five
  // families.
  p_vkGetPhysicalDeviceQueueFamilyProperties2KHR = five_families2;
  for (const char* name : {"vkGetPhysicalDeviceQueueFamilyProperties", "vkGetPhysicalDeviceQueueFamilyProperties2",
                           "vkGetPhysicalDeviceQueueFamilyProperties2KHR"}) {
    SCOPED_TRACE(name);
    // "...Properties" ends in 's' while "...Properties2" and "...Properties2KHR" do not, so this
    // is true for the chained forms.
    bool two = name[std::strlen(name) - 1] != 's';
    // x2 is still 0 from CPU{}, so this is a count query: the host reports 5 and the guest should
    // see 3.
    u32 count = 99;
    CPU cpu{};
    cpu.x[0] = test_objects::fake_handle(offers::Kind::kPhysicalDevice, 0x77);
    cpu.x[1] = reinterpret_cast<u64>(&count);
    run(name, cpu);
    EXPECT_EQ(count, 3u);
    // These wrappers return void, so x0 still holds the physical device handle passed in.
    EXPECT_EQ(cpu.x[0], 0x77u) << "x0 is not written";

    VkQueueFamilyProperties plain[5]{};
    VkQueueFamilyProperties2 chained[5]{};
    // The guest fills in sType on each chained entry, as it would before the call.
    for (auto& c : chained) c.sType = VK_STRUCTURE_TYPE_QUEUE_FAMILY_PROPERTIES_2;
    // With room for two, the host writes entries 0 and 1 (queueCount 10 and 11), and entry 2 must
    // stay zeroed.
    count = 2;
    cpu.x[2] = two ? reinterpret_cast<u64>(chained) : reinterpret_cast<u64>(plain);
    run(name, cpu);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(cpu.x[0], 0x77u);
    u32 got1 = two ? chained[1].queueFamilyProperties.queueCount : plain[1].queueCount;
    u32 got2 = two ? chained[2].queueFamilyProperties.queueCount : plain[2].queueCount;
    EXPECT_EQ(got1, 11u);
    EXPECT_EQ(got2, 0u) << "nothing past the guest's count";
    // Asking for five still gets three back, the same limit as the count query.
    count = 5;
    run(name, cpu);
    EXPECT_EQ(count, 3u);
  }
  p_vkGetPhysicalDeviceQueueFamilyProperties = saved;
  p_vkGetPhysicalDeviceQueueFamilyProperties2 = saved2;
  p_vkGetPhysicalDeviceQueueFamilyProperties2KHR = saved2_khr;
}

// Each create wrapper writes the fixed handle 0xDEB6 through x3 and answers VK_SUCCESS (0).
TEST(DebugCallbacks, MessengerIsTheBridgesOwnHandle) {
  for (const char* name : {"vkCreateDebugUtilsMessengerEXT", "vkCreateDebugReportCallbackEXT"}) {
    u64 handle = 0;
    CPU cpu{};
    cpu.x[0] = 0xBAD0BAD0BAD0;  // instance, info and allocator are not looked at
    cpu.x[1] = 0xBAD0BAD0BAD0;
    cpu.x[2] = 0xBAD0BAD0BAD0;
    cpu.x[3] = reinterpret_cast<u64>(&handle);
    run(name, cpu);
    EXPECT_EQ(cpu.x[0], u64(VK_SUCCESS)) << name;
    EXPECT_EQ(handle, 0xDEB6u) << name;
  }
  for (const char* name : {"vkDestroyDebugUtilsMessengerEXT", "vkDestroyDebugReportCallbackEXT"}) {
    CPU cpu{};
    cpu.x[0] = 0x55;
    cpu.x[1] = 0xDEB6;
    run(name, cpu);
    // Destroy returns nothing, so x0 keeps whatever the guest left there.
    EXPECT_EQ(cpu.x[0], 0x55u) << name;
  }
}

// No instance is made here, so x0 is a null instance and enumeration has nothing to list.
TEST(Enumerate, BeforeAnInstanceIsAnError) {
  u32 count = 7;
  CPU cpu{};
  cpu.x[1] = reinterpret_cast<u64>(&count);
  run("vkEnumeratePhysicalDevices", cpu);
  // VkResult is a signed 32-bit value; the wrapper's answer is compared as those 32 bits
  // zero-extended into x0, not sign-extended.
  EXPECT_EQ(cpu.x[0], u64(u32(VK_ERROR_INITIALIZATION_FAILED)));
  // On the error the guest's count is left as it was.
  EXPECT_EQ(count, 7u);
}

}  // namespace
}  // namespace nx::vk

namespace nx::vk {
namespace {

// vkGetDeviceQueue2 records its queue with the family of its info; a present on a queue
// the guest never fetched says so once and reaches the host with the guest's handles.
VkQueue g_queue2 = reinterpret_cast<VkQueue>(0x9A9A);
// Hands back the same handle whatever the info asks for, so the test knows which queue to look up.
void VKAPI_CALL fake_queue2(VkDevice, const VkDeviceQueueInfo2*, VkQueue* out) { *out = g_queue2; }
// Counts the presents that reached the host.
int g_presents = 0;
// The queue the host should get: the guest's own handle, passed through unchanged.
VkQueue g_present_queue = VK_NULL_HANDLE;
// Checks that the swapchain and image index arrive as the guest gave them, even though the queue
// is unknown.
VkResult VKAPI_CALL counting_present(VkQueue queue, const VkPresentInfoKHR* info) {
  ++g_presents;
  EXPECT_EQ(queue, g_present_queue);
  EXPECT_EQ(info->pSwapchains[0], reinterpret_cast<VkSwapchainKHR>(0x77));
  EXPECT_EQ(info->pImageIndices[0], 2u);
  return VK_SUCCESS;
}

TEST(Queues, Queue2IsRecordedAndAnUnknownQueueToldOnce) {
  p_vkGetDeviceQueue2 = fake_queue2;
  VkDeviceQueueInfo2 info{};
  info.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_INFO_2;
  info.queueFamilyIndex = 2;
  VkQueue queue = VK_NULL_HANDLE;
  // Publishes an offer under the device's key, so the wrapper accepts its handle.
  test_objects::FakeDevice device;
  CPU cpu{};
  cpu.x[0] = device.handle();
  cpu.x[1] = reinterpret_cast<u64>(&info);
  cpu.x[2] = reinterpret_cast<u64>(&queue);
  run("vkGetDeviceQueue2", cpu);
  EXPECT_EQ(queue, g_queue2);
  QueueInfo q;
  // find_queue fills q and tells whether the queue was recorded; the family comes from
  // info.queueFamilyIndex (2).
  ASSERT_TRUE(find_queue(g_queue2, q));
  EXPECT_EQ(q.device, reinterpret_cast<VkDevice>(device.handle()));
  EXPECT_EQ(q.family, 2u);

  p_vkQueuePresentKHR = counting_present;
  VkSwapchainKHR chain = reinterpret_cast<VkSwapchainKHR>(0x77);  // not a bridge swapchain
  u32 index = 2;
  VkPresentInfoKHR present{};
  present.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
  present.swapchainCount = 1;
  present.pSwapchains = &chain;
  present.pImageIndices = &index;
  // It shares the device's first word, so its device can be resolved, but it was never returned by
  // a queue getter, so no record of it exists.
  const test_objects::FakeChild unfetched(device);
  g_present_queue = reinterpret_cast<VkQueue>(unfetched.handle());
  // stderr is captured so the test can count how often the unknown queue is reported.
  testing::internal::CaptureStderr();
  // Two presents: both must reach the host, while the report appears only once.
  for (int i = 0; i < 2; ++i) {
    CPU c{};
    c.x[0] = unfetched.handle();
    c.x[1] = reinterpret_cast<u64>(&present);
    run("vkQueuePresentKHR", c);
    EXPECT_EQ(c.x[0], u64(VK_SUCCESS));
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_presents, 2);
  const std::string told = "was not fetched through vkGetDeviceQueue: nothing is copied";
  const std::size_t first = err.find(told);
  EXPECT_NE(first, std::string::npos) << err;
  // Searching again past the first hit must find nothing.
  EXPECT_EQ(err.find(told, first + 1), std::string::npos) << err;
}

// A device of two families with two queues each: a queue's handle names its family and
// index. The present's copy and screenshot run on the recorded family, so a queue
// recorded under its index would have them made for another family's queues.
void VKAPI_CALL two_families(VkDevice, uint32_t family, uint32_t index, VkQueue* out) {
  *out = reinterpret_cast<VkQueue>(u64(0x7000 + family * 0x10 + index));
}

TEST(Queues, EachQueueIsRecordedWithTheFamilyItCameFrom) {
  p_vkGetDeviceQueue = two_families;
  test_objects::FakeDevice device;
  // Pairs (0,1) and (1,0) tell family from index: a queue recorded under its index would show
  // family 1 for the first and 0 for the second. (1,1) yields handle 0x7011.
  for (const auto& [family, index] : {std::pair{0u, 1u}, std::pair{1u, 0u}, std::pair{1u, 1u}}) {
    SCOPED_TRACE(testing::Message() << "family " << family << ", queue " << index);
    VkQueue queue = VK_NULL_HANDLE;
    CPU cpu{};
    cpu.x[0] = device.handle();
    cpu.x[1] = family;
    cpu.x[2] = index;
    cpu.x[3] = reinterpret_cast<u64>(&queue);
    run("vkGetDeviceQueue", cpu);
    EXPECT_EQ(queue, reinterpret_cast<VkQueue>(u64(0x7000 + family * 0x10 + index)));
    QueueInfo q;
    ASSERT_TRUE(find_queue(queue, q));
    EXPECT_EQ(q.device, reinterpret_cast<VkDevice>(device.handle()));
    EXPECT_EQ(q.family, family);
  }
}

// The cases expect any character other than a digit or comma to be dropped ("1;x,5" gives 1 and
// 5), empty fields to give nothing (",,3," gives only 3), and a number too large for 64 bits to
// saturate at ~0ull.
TEST(Screenshots, PresentNumbersSkipAnythingButDigitsAndCommas) {
  const struct {
    const char* text;
    std::vector<u64> want;
  } cases[] = {
      {"", {}},
      {"1,300,1200", {1, 300, 1200}},
      {" 7", {7}},
      {"1;x,5", {1, 5}},
      {",,3,", {3}},
      {"99999999999999999999999", {~0ull}},
  };
  for (const auto& c : cases) EXPECT_EQ(screenshot_frames(c.text), c.want) << c.text;
}

// screenshot_format answers whether a format is a four-byte BGRA or RGBA one and sets swap when
// red and blue must trade places; 16-bit float and packed 10-bit formats are refused.
TEST(Screenshots, FormatsAreFourByteBgraOrRgbaOnly) {
  const struct {
    VkFormat format;
    bool ok, swap;
  } cases[] = {
      {VK_FORMAT_B8G8R8A8_UNORM, true, false},      {VK_FORMAT_B8G8R8A8_SRGB, true, false},
      {VK_FORMAT_R8G8B8A8_UNORM, true, true},       {VK_FORMAT_R8G8B8A8_SRGB, true, true},
      {VK_FORMAT_R16G16B16A16_SFLOAT, false, false}, {VK_FORMAT_A2B10G10R10_UNORM_PACK32, false, false},
  };
  for (const auto& c : cases) {
    // swap starts as the opposite of the expected value, so a match proves the function wrote it;
    // for refused formats it is not checked.
    bool swap = !c.swap;
    EXPECT_EQ(screenshot_format(c.format, swap), c.ok) << c.format;
    if (c.ok) EXPECT_EQ(swap, c.swap) << c.format;
  }
}

TEST(Screenshots, BmpHeaderAndRowsTopFirst) {
  // 2x2: one row of red, green; one of blue, white (as RGBA).
  const unsigned char rgba[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128};
  // A 14-byte file header plus a 40-byte info header give 54, then 2 * 2 * 4 = 16 pixel bytes, 70
  // in all.
  const std::vector<unsigned char> b = bmp_file(rgba, 2, 2, true);
  ASSERT_EQ(b.size(), 54u + 16u);
  // The top byte is widened to u32 before shifting by 24; as an int, a byte of 128 or more shifted
  // that far would overflow.
  auto le32 = [&](std::size_t at) { return u32(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | u32(b[at + 3]) << 24); };
  const struct {
    std::size_t at, size;
    u32 value;
  } fields[] = {{2, 4, 70}, {6, 4, 0}, {10, 4, 54}, {14, 4, 40}, {18, 4, 2}, {22, 4, u32(-2)}, {26, 2, 1}, {28, 2, 32}};
  EXPECT_EQ(b[0], 'B');
  EXPECT_EQ(b[1], 'M');
  for (const auto& f : fields) EXPECT_EQ(f.size == 4 ? le32(f.at) : u32(b[f.at] | b[f.at + 1] << 8), f.value) << f.at;
  // Bytes 30 to 53 (compression, image size, resolutions and colour counts) must all be zero.
  for (std::size_t i = 30; i < 54; ++i) EXPECT_EQ(b[i], 0) << i;
  // With swap, red and blue trade places in each pixel, while alpha, including the 128 of the last
  // pixel, is kept.
  const unsigned char bgra[16] = {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 128};
  EXPECT_TRUE(std::equal(bgra, bgra + 16, b.begin() + 54));
  // Without swap, the pixel bytes are copied as given.
  const std::vector<unsigned char> as_is = bmp_file(rgba, 2, 2, false);
  EXPECT_TRUE(std::equal(rgba, rgba + 16, as_is.begin() + 54));
}

}  // namespace
}  // namespace nx::vk

namespace nx::vk {
namespace {

// A present whose second of three entries is not shown: the per-swapchain arrays keep
// the first and third elements, a structure the bridge cannot match, or one with
// another count, is left out, and a chain that loops is read only so far.
TEST(PresentChain, DroppedEntriesLeaveTheirElementsOut) {
  const std::vector<bool> dropped = {false, true, false};
  // rectangleCount 1, 2 and 3 mark each entry, so the survivors show which swapchains were kept.
  VkPresentRegionKHR regions[3] = {{1, nullptr}, {2, nullptr}, {3, nullptr}};
  const u64 ids[3] = {10, 20, 30};
  VkPresentModeKHR modes[2] = {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_MAILBOX_KHR};
  // Its swapchainCount of 2 differs from the present's 3, so it cannot be matched.
  VkSwapchainPresentModeInfoEXT two_modes{VK_STRUCTURE_TYPE_SWAPCHAIN_PRESENT_MODE_INFO_EXT, nullptr, 2, modes};
  VkDisplayPresentInfoKHR display{VK_STRUCTURE_TYPE_DISPLAY_PRESENT_INFO_KHR, &two_modes, {}, {}, VK_FALSE};
  VkPresentIdKHR id{VK_STRUCTURE_TYPE_PRESENT_ID_KHR, &display, 3, ids};
  // The chain runs regions, then id, then display, then present modes.
  VkPresentRegionsKHR chain{VK_STRUCTURE_TYPE_PRESENT_REGIONS_KHR, &id, 3, regions};

  PresentChain out;
  // When nothing is dropped, the guest's own pointer comes back and out is not used.
  EXPECT_EQ(present_chain(&chain, 3, {false, false, false}, out), &chain) << "nothing dropped: the guest's own";
  const auto* r = static_cast<const VkPresentRegionsKHR*>(present_chain(&chain, 3, dropped, out));
  ASSERT_NE(r, nullptr);
  ASSERT_NE(r, &chain);
  EXPECT_EQ(r->sType, VK_STRUCTURE_TYPE_PRESENT_REGIONS_KHR);
  ASSERT_EQ(r->swapchainCount, 2u);
  EXPECT_EQ(r->pRegions[0].rectangleCount, 1u);
  // Entries 1 and 3 remain and the dropped second is gone.
  EXPECT_EQ(r->pRegions[1].rectangleCount, 3u);
  const auto* i = static_cast<const VkPresentIdKHR*>(r->pNext);
  ASSERT_NE(i, nullptr);
  EXPECT_EQ(i->sType, VK_STRUCTURE_TYPE_PRESENT_ID_KHR);
  ASSERT_EQ(i->swapchainCount, 2u);
  EXPECT_EQ(i->pPresentIds[0], 10u);
  EXPECT_EQ(i->pPresentIds[1], 30u);
  // The id structure ends the copied chain, because the two that followed it were left out.
  EXPECT_EQ(i->pNext, nullptr);
  // The left-out structures are recorded in chain order.
  EXPECT_EQ(out.left_out, (std::vector<VkStructureType>{VK_STRUCTURE_TYPE_DISPLAY_PRESENT_INFO_KHR,
                                                         VK_STRUCTURE_TYPE_SWAPCHAIN_PRESENT_MODE_INFO_EXT}));
  EXPECT_EQ(chain.swapchainCount, 3u) << "the guest's structures are left alone";
  EXPECT_EQ(id.pPresentIds, ids);

  // A null array stays null; a chain that loops ends.
  VkPresentIdKHR looped{VK_STRUCTURE_TYPE_PRESENT_ID_KHR, nullptr, 3, nullptr};
  looped.pNext = &looped;
  const auto* l = static_cast<const VkPresentIdKHR*>(present_chain(&looped, 3, dropped, out));
  ASSERT_NE(l, nullptr);
  // The count still shrinks from 3 to 2 even though there is no array to copy.
  EXPECT_EQ(l->pPresentIds, nullptr);
  EXPECT_EQ(l->swapchainCount, 2u);
  EXPECT_EQ(l->pNext, nullptr);
  // 15, rather than 15 plus the two recorded earlier, means out's list starts afresh on each call.
  EXPECT_EQ(out.left_out.size(), 15u) << "read 16 times, the first kept";
}

}  // namespace
}  // namespace nx::vk
