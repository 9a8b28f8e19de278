// The generated wrappers against recording fakes in their slots, called on fake objects
// that offer every command: register, float and stack sources, widths, the allocator
// that is never read, results into x0, a slot the host never filled, and commands an
// object does not offer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <initializer_list>
#include <vector>

#include "runtime/hle.h"
#include "tests/vk_bridge/fake_objects.h"
#include "vk/vk_bridge.h"
#include "vk/vk_gen.h"
#include "vk/vk_wrap.h"

namespace nx::vk {
namespace {

using test_objects::FakeDevice;

// Integer-class arguments each fake received, with pointers and handles as their bits. run clears
// it before every call, so an empty vector afterwards means the call never reached the slot.
std::vector<u64> g_args;
// The floats the depth-bias fake received, cleared by run along with g_args.
std::vector<float> g_floats;

// Puts a fake into a slot for one test and the previous value back after it.
// A slot the system header does not type (PFN_vkVoidFunction) takes the fake's own type.
template <typename T>
struct Swap {
  T& slot;
  // The slot's value at construction, which the destructor writes back. Swap objects are locals,
  // so nested swaps unwind in reverse order when their scope ends.
  T saved;
  template <typename F>
  Swap(T& s, F fake) : slot(s), saved(s) {
    // Unary plus turns a captureless lambda into a plain function pointer; a null function pointer
    // stays null. Casting through PFN_vkVoidFunction lets the same line fill a typed slot or an
    // untyped one. It also means the compiler never compares the fake's parameter list with the
    // command's, so each fake must be written to match its command by hand.
    slot = reinterpret_cast<T>(reinterpret_cast<PFN_vkVoidFunction>(+fake));
  }
  ~Swap() { slot = saved; }
};

// Runs the host function registered under the command's name on the given guest CPU state.
void run(const char* name, CPU& cpu) {
  HostFn fn = hle_lookup(name);
  // A fatal failure here returns from run only. The calling test goes on, and its own checks then
  // fail as well.
  ASSERT_NE(fn, nullptr) << name;
  // Cleared before the call so each check sees only this call's arguments.
  g_args.clear();
  g_floats.clear();
  fn(cpu);
}

// Puts f in the low 32 bits of vector register i, where a single-precision argument is read from.
// The all-ones upper word means only a wrapper reading exactly the low 32 bits gets f back. For
// 1.0f the bits are 0x3F800000, so lo becomes 0xFFFFFFFF3F800000.
void set_float(CPU& cpu, unsigned i, float f) {
  u32 bits;
  // memcpy copies the bit pattern without the aliasing problems of casting a float pointer.
  std::memcpy(&bits, &f, 4);
  cpu.v[i].lo = 0xFFFFFFFF00000000ull | bits;  // upper half not part of the value
}

// Set above values that land in 32-bit parameters. A wrapper that narrows correctly drops it,
// while 64-bit parameters such as pointers, handles and VkDeviceSize keep it; that is how the
// tests tell the two apart.
constexpr u64 kHigh = 0xA5A5A5A500000000ull;  // garbage above a 32-bit argument

TEST(Wrappers, FloatsComeFromVectorRegisters) {
  Swap s(p_vkCmdSetDepthBias, [](VkCommandBuffer cb, float a, float b, float c) {
    g_args.push_back(reinterpret_cast<u64>(cb));
    g_floats = {a, b, c};
  });
  FakeDevice cb;
  CPU cpu{};
  cpu.x[0] = cb.handle();
  // Noise in the next general register: the floats must come from v0–v2, not from x1 onward.
  cpu.x[1] = 77;
  set_float(cpu, 0, 1.0f);
  set_float(cpu, 1, 2.0f);
  set_float(cpu, 2, 3.0f);
  run("vkCmdSetDepthBias", cpu);
  EXPECT_EQ(g_args, (std::vector<u64>{cb.handle()}));
  EXPECT_EQ(g_floats, (std::vector<float>{1.0f, 2.0f, 3.0f}));
  EXPECT_EQ(cpu.x[0], cb.handle()) << "a void command leaves x0";
}

TEST(Wrappers, NarrowIntegersTakeTheLowBits) {
  Swap s(p_vkCmdSetLineStipple, [](VkCommandBuffer cb, uint32_t factor, uint16_t pattern) {
    g_args = {reinterpret_cast<u64>(cb), factor, pattern};
  });
  FakeDevice cb;
  CPU cpu{};
  cpu.x[0] = cb.handle();
  // factor is uint32_t, so kHigh | 7 arrives as 7. pattern is uint16_t, so 0xABCD1234 in x2
  // arrives as 0x1234.
  cpu.x[1] = kHigh | 7;
  cpu.x[2] = 0xABCD1234;
  run("vkCmdSetLineStipple", cpu);
  EXPECT_EQ(g_args, (std::vector<u64>{cb.handle(), 7, 0x1234}));
}

TEST(Wrappers, ArgumentsPastEightComeFromTheStack) {
  // Eight-byte slots from sp, in argument order from the ninth argument on. One array serves three
  // commands, so a kHigh-marked slot can be a 32-bit argument for one command and a 64-bit one for
  // another. For example, slot 0 is ni for vkCmdPipelineBarrier and arrives as 3, but it is a
  // pointer for vkCmdWaitEvents and keeps kHigh.
  u64 stack[8] = {kHigh | 3, 0x5000, kHigh | 9, 0x6000, kHigh | 11, kHigh | 12, kHigh | 13, 0};
  FakeDevice cb;
  CPU cpu{};
  // x1–x7 get 0x101–0x107 plus kHigh, so each expected argument shows which register it came from;
  // x0 is then overwritten with the handle. The three commands below are void, so x0 stays the
  // handle across their runs.
  for (unsigned i = 0; i < 8; ++i) cpu.x[i] = kHigh | (0x100 + i);
  cpu.x[0] = cb.handle();
  cpu.sp = reinterpret_cast<u64>(stack);
  {
    Swap s(p_vkCmdPipelineBarrier,
           [](VkCommandBuffer cb, VkPipelineStageFlags src, VkPipelineStageFlags dst, VkDependencyFlags dep, uint32_t nm,
              const VkMemoryBarrier* m, uint32_t nb, const VkBufferMemoryBarrier* b, uint32_t ni,
              const VkImageMemoryBarrier* im) {
             g_args = {reinterpret_cast<u64>(cb), src, dst, dep, nm, reinterpret_cast<u64>(m), nb,
                       reinterpret_cast<u64>(b), ni, reinterpret_cast<u64>(im)};
           });
    run("vkCmdPipelineBarrier", cpu);
    // Ten arguments: x0–x7 carry cb through b, so ni and im come from stack slots 0 and 1. The
    // flag and count parameters are 32-bit and lose kHigh, while the pointers m in x5 and b in x7
    // keep it.
    EXPECT_EQ(g_args, (std::vector<u64>{cb.handle(), 0x101, 0x102, 0x103, 0x104, kHigh | 0x105, 0x106,
                                        kHigh | 0x107, 3, 0x5000}));
  }
  {
    Swap s(p_vkCmdWaitEvents,
           [](VkCommandBuffer cb, uint32_t ne, const VkEvent* e, VkPipelineStageFlags src, VkPipelineStageFlags dst,
              uint32_t nm, const VkMemoryBarrier* m, uint32_t nb, const VkBufferMemoryBarrier* b, uint32_t ni,
              const VkImageMemoryBarrier* im) {
             g_args = {reinterpret_cast<u64>(cb), ne, reinterpret_cast<u64>(e), src, dst, nm, reinterpret_cast<u64>(m),
                       nb, reinterpret_cast<u64>(b), ni, reinterpret_cast<u64>(im)};
           });
    run("vkCmdWaitEvents", cpu);
    // Eleven arguments: x7 ends at nb, so b, ni and im take stack slots 0–2. b and im are pointers
    // and keep kHigh; ni is 0x5000, which fits in 32 bits.
    EXPECT_EQ(g_args, (std::vector<u64>{cb.handle(), 0x101, kHigh | 0x102, 0x103, 0x104, 0x105, kHigh | 0x106,
                                        0x107, kHigh | 3, 0x5000, kHigh | 9}));
  }
  {
    Swap s(p_vkCmdTraceRaysNV,
           [](VkCommandBuffer cb, VkBuffer a, VkDeviceSize b, VkBuffer c, VkDeviceSize d, VkDeviceSize e, VkBuffer f,
              VkDeviceSize g, VkDeviceSize h, VkBuffer i, VkDeviceSize j, VkDeviceSize k, uint32_t w, uint32_t hh,
              uint32_t dd) {
             g_args = {reinterpret_cast<u64>(cb), reinterpret_cast<u64>(a), b, reinterpret_cast<u64>(c), d, e,
                       reinterpret_cast<u64>(f), g, h, reinterpret_cast<u64>(i), j, k, w, hh, dd};
           });
    stack[7] = 0;
    run("vkCmdTraceRaysNV", cpu);
    // Fifteen arguments. The eight in registers are the handle and 64-bit buffers and sizes, so
    // x1–x7 keep kHigh. Stack slots 0–3 are 64-bit and pass whole, and slots 4–6 are the three
    // uint32_t counts, which come out as 11, 12 and 13.
    std::vector<u64> want{cb.handle()};
    for (unsigned i = 1; i < 8; ++i) want.push_back(kHigh | (0x100 + i));
    for (unsigned i = 0; i < 4; ++i) want.push_back(stack[i]);
    want.insert(want.end(), {11, 12, 13});
    EXPECT_EQ(g_args, want);
  }
}

TEST(Wrappers, AllocatorIsNeverReadAndResultsAreZeroExtended) {
  Swap s(p_vkAllocateMemory, [](VkDevice d, const VkMemoryAllocateInfo* info, const VkAllocationCallbacks* a,
                                VkDeviceMemory* out) {
    g_args = {reinterpret_cast<u64>(d), reinterpret_cast<u64>(info), reinterpret_cast<u64>(a),
              reinterpret_cast<u64>(out)};
    return VK_ERROR_OUT_OF_DATE_KHR;
  });
  FakeDevice device;
  CPU cpu{};
  cpu.x[0] = device.handle();
  cpu.x[1] = 0xD1;
  cpu.x[2] = 0xBAD0BAD0BAD0;  // unmapped: reading it would crash
  cpu.x[3] = 0xD3;
  run("vkAllocateMemory", cpu);
  // The allocator in x2 reaches the fake as 0: the wrapper passes a null allocator instead of the
  // guest's pointer.
  EXPECT_EQ(g_args, (std::vector<u64>{device.handle(), 0xD1, 0, 0xD3}));
  // VK_ERROR_OUT_OF_DATE_KHR is -1000001004. Its 32 bits, 0xC4653214, go into x0 zero-extended
  // rather than sign-extended to 0xFFFFFFFFC4653214.
  EXPECT_EQ(cpu.x[0], 0x00000000C4653214ull);
}

TEST(Wrappers, SixtyFourBitResults) {
  Swap s(p_vkGetBufferDeviceAddress,
         [](VkDevice, const VkBufferDeviceAddressInfo*) -> VkDeviceAddress { return 0x123456789ABCDEF0ull; });
  FakeDevice device;
  CPU cpu{};
  cpu.x[0] = device.handle();
  run("vkGetBufferDeviceAddress", cpu);
  // A VkDeviceAddress result fills all 64 bits of x0.
  EXPECT_EQ(cpu.x[0], 0x123456789ABCDEF0ull);
}

TEST(Wrappers, NullSlotAnswersWithoutJumping) {
  // With each slot empty, the wrapper answers by the command's return type. A VkResult command
  // gets VK_ERROR_INITIALIZATION_FAILED zero-extended, a void one leaves x0, and a VkDeviceAddress
  // one gets 0.
  Swap a(p_vkQueueWaitIdle, PFN_vkQueueWaitIdle(nullptr));
  Swap b(p_vkCmdDraw, PFN_vkCmdDraw(nullptr));
  Swap c(p_vkGetBufferDeviceAddress, PFN_vkGetBufferDeviceAddress(nullptr));
  FakeDevice device;
  // Runs twice, so the second call on an empty slot must give the same answer as the first.
  for (int i = 0; i < 2; ++i) {
    CPU cpu{};
    cpu.x[0] = device.handle();
    run("vkQueueWaitIdle", cpu);
    EXPECT_EQ(cpu.x[0], u64(u32(VK_ERROR_INITIALIZATION_FAILED)));
    cpu.x[0] = device.handle();
    run("vkCmdDraw", cpu);
    EXPECT_EQ(cpu.x[0], device.handle());
    // x0 still holds the handle after the void vkCmdDraw, so it serves as the device argument here
    // too.
    run("vkGetBufferDeviceAddress", cpu);
    EXPECT_EQ(cpu.x[0], 0u);
  }
}

// An object that does not offer a command never has it reach the slot: the command's
// kind of answer, one log line per command naming what it needs; a handle of no object
// the bridge knows (a null one too) is refused the same way. What the object offers
// still reaches the slot.
TEST(Wrappers, CommandsTheObjectDoesNotOfferNeverReachTheSlot) {
  // Each fake below records only its handle, so any entry in g_args means a slot was reached.
  Swap mesh(p_vkCmdDrawMeshTasksEXT, [](VkCommandBuffer cb, u32, u32, u32) { g_args.push_back(u64(cb)); });
  Swap status(p_vkGetSwapchainStatusKHR, [](VkDevice device, VkSwapchainKHR) {
    g_args.push_back(u64(device));
    return VK_SUCCESS;
  });
  Swap address(p_vkGetBufferDeviceAddressKHR, [](VkDevice device, const VkBufferDeviceAddressInfo*) {
    g_args.push_back(u64(device));
    return VkDeviceAddress(0x1000);
  });
  Swap draw(p_vkCmdDraw, [](VkCommandBuffer cb, u32, u32, u32, u32) { g_args.push_back(u64(cb)); });
  Swap features(p_vkGetPhysicalDeviceFeatures, [](VkPhysicalDevice p, VkPhysicalDeviceFeatures*) {
    g_args.push_back(u64(p));
  });
  FakeDevice device;
  // Starts from every command offered and clears the three under test. entry_index picks the bit
  // as word i / 64, bit i % 64; index 130, for example, would clear bit 2 of word 2.
  offers::Bits bits = test_objects::everything();
  for (const char* name : {"vkCmdDrawMeshTasksEXT", "vkGetSwapchainStatusKHR", "vkGetBufferDeviceAddressKHR"}) {
    const u64 i = wrap::entry_index(name);
    bits[i / 64] &= ~(1ull << (i % 64));
  }
  // Published for the fake device's key, so the wrappers see these bits when they check what the
  // device offers.
  offers::publish(offers::Kind::kDevice, device.key, bits);
  // A command buffer made from the device. The first case expects it to be judged by the device's
  // offers, since its line reads "not offered by this device".
  const test_objects::FakeChild buffer(device);
  const u64 stranger[1] = {0x5757};  // a first word no object's offer is kept under

  struct Case {
    const char* name;
    u64 handle;
    u64 answer;  // kLeft: x0 stays
    const char* line;
  };
  // ~0 cannot be a real answer here: VkResult answers are 32-bit zero-extended, and the address
  // answer is 0.
  constexpr u64 kLeft = ~0ull;
  // The stranger's line is matched only from " is no command buffer" on, since its printed handle
  // is a stack address that changes between runs. The null and 0x4242 handles print as fixed
  // values, so their lines are matched whole.
  const Case cases[] = {
      {"vkCmdDrawMeshTasksEXT", buffer.handle(), kLeft,
       "vk: vkCmdDrawMeshTasksEXT is not offered by this device (it needs VK_EXT_mesh_shader): ignored\n"},
      {"vkGetSwapchainStatusKHR", device.handle(), u32(VK_ERROR_EXTENSION_NOT_PRESENT),
       "vk: vkGetSwapchainStatusKHR is not offered by this device (it needs VK_KHR_shared_presentable_image): "
       "VK_ERROR_EXTENSION_NOT_PRESENT\n"},
      {"vkGetBufferDeviceAddressKHR", device.handle(), 0,
       "vk: vkGetBufferDeviceAddressKHR is not offered by this device (it needs VK_KHR_buffer_device_address): 0\n"},
      {"vkCmdDraw", reinterpret_cast<u64>(stranger), kLeft, " is no command buffer the game has: ignored\n"},
      {"vkGetSwapchainStatusKHR", 0, u32(VK_ERROR_INITIALIZATION_FAILED),
       "vk: vkGetSwapchainStatusKHR: 0x0 is no device the game has: VK_ERROR_INITIALIZATION_FAILED\n"},
      {"vkGetPhysicalDeviceFeatures", 0x4242, kLeft,
       "vk: vkGetPhysicalDeviceFeatures: 0x4242 is no physical device the game has: ignored\n"},
  };
  // Captures stderr, where the refusal lines are logged, so they can be counted after the loop.
  testing::internal::CaptureStderr();
  for (const Case& c : cases)
    for (int i = 0; i < 2; ++i) {
      CPU cpu{};
      cpu.x[0] = c.handle;
      run(c.name, cpu);
      // Refused VkResult answers are expected as u32, zero-extended like any result.
      EXPECT_EQ(cpu.x[0], c.answer == kLeft ? c.handle : c.answer) << c.name;
      EXPECT_TRUE(g_args.empty()) << c.name;
    }
  // A command the device still offers, on the same child handle, does reach its fake.
  CPU cpu{};
  cpu.x[0] = buffer.handle();
  run("vkCmdDraw", cpu);
  EXPECT_EQ(g_args, std::vector<u64>{buffer.handle()}) << "offered";
  const std::string err = testing::internal::GetCapturedStderr();
  for (const Case& c : cases) {
    const std::size_t first = err.find(c.line);
    EXPECT_NE(first, std::string::npos) << c.line << err;
    // Searching again from one past the first match finds nothing only if the line appears exactly
    // once.
    EXPECT_EQ(err.find(c.line, first + 1), std::string::npos) << "once: " << c.line << err;
  }
}

// What an object offers: the commands of its kind that a core version up to its own or
// one of its extensions has, and that the host knows.
TEST(Wrappers, OffersFollowVersionsExtensionsAndTheHost) {
  auto all = [](const char*) { return true; };
  // Reads a command's bit from an offer set, using the same word-and-bit layout cleared above.
  auto offered = [](const offers::Bits& bits, const char* name) {
    const u64 i = wrap::entry_index(name);
    return (bits[i / 64] >> (i % 64) & 1) != 0;
  };
  // A 1.2 device with two extensions. Offered are core 1.0 and 1.2 commands, vkCreateSwapchainKHR
  // through VK_KHR_swapchain, and vkCmdSetCullModeEXT through VK_EXT_shader_object. Not offered
  // are 1.3's vkCmdBeginRendering, a command of an unlisted extension, and the KHR alias of a core
  // 1.2 command, which the core version does not bring. Instance- and physical-device-level
  // commands are also excluded, since they are not of the device kind.
  const offers::Bits device = offers::offered_by(offers::Kind::kDevice, VK_MAKE_API_VERSION(0, 1, 2, 195),
                                                 {"VK_KHR_swapchain", "VK_EXT_shader_object"}, all);
  for (const char* name : {"vkCmdDraw", "vkCmdDrawIndirectCount", "vkCreateSwapchainKHR", "vkCmdSetCullModeEXT",
                           "vkGetDeviceQueue"})
    EXPECT_TRUE(offered(device, name)) << name;
  for (const char* name : {"vkCmdBeginRendering", "vkGetSwapchainStatusKHR", "vkCmdDrawIndirectCountKHR",
                           "vkEnumeratePhysicalDeviceGroups", "vkGetPhysicalDeviceFeatures"})
    EXPECT_FALSE(offered(device, name)) << name;
  // The host predicate refuses only vkCmdDraw, so it alone drops out of an otherwise full 1.3
  // device.
  const offers::Bits unknown = offers::offered_by(offers::Kind::kDevice, VK_API_VERSION_1_3, {},
                                                  [](const char* name) { return std::strcmp(name, "vkCmdDraw") != 0; });
  EXPECT_FALSE(offered(unknown, "vkCmdDraw")) << "the host does not know it";
  EXPECT_TRUE(offered(unknown, "vkCmdDrawIndexed"));
  // A 1.3 physical device offers its 1.3 command and the listed extension's command.
  // vkGetPhysicalDeviceFeatures2KHR is not offered because its extension is absent, and vkCmdDraw
  // belongs to the device kind.
  const offers::Bits physical =
      offers::offered_by(offers::Kind::kPhysicalDevice, VK_API_VERSION_1_3, {"VK_EXT_calibrated_timestamps"}, all);
  EXPECT_TRUE(offered(physical, "vkGetPhysicalDeviceToolProperties"));
  EXPECT_TRUE(offered(physical, "vkGetPhysicalDeviceCalibrateableTimeDomainsEXT"));
  EXPECT_FALSE(offered(physical, "vkGetPhysicalDeviceFeatures2KHR"));
  EXPECT_FALSE(offered(physical, "vkCmdDraw"));
}

// Surfaces and swapchains the bridge handed out and no longer has never reach a slot:
// as an argument, in a read-only array or in a read-only structure, each answers its
// kind's error; other values pass as they are, arrays and structures as copies. Too
// long an array is refused.
TEST(Wrappers, StaleBridgeHandlesNeverReachTheSlot) {
  const u64 stale = bridge::new_handle();  // never registered: as good as destroyed
  FakeDevice device;
  const u64 kDevice = device.handle();
  const u64 kPhysical = test_objects::fake_handle(offers::Kind::kPhysicalDevice, 0x10);
  // Expected answers as u32, matching the zero-extended x0.
  const u64 kOutOfDate = u32(VK_ERROR_OUT_OF_DATE_KHR);
  const u64 kLost = u32(VK_ERROR_SURFACE_LOST_KHR);
  Swap status(p_vkGetSwapchainStatusKHR, [](VkDevice, VkSwapchainKHR chain) {
    g_args.push_back(reinterpret_cast<u64>(chain));
    return VK_SUBOPTIMAL_KHR;
  });
  Swap rects(p_vkGetPhysicalDevicePresentRectanglesKHR, [](VkPhysicalDevice, VkSurfaceKHR surface, u32*, VkRect2D*) {
    g_args.push_back(reinterpret_cast<u64>(surface));
    return VK_SUCCESS;
  });
  // Static so the captureless fake can store into it. It keeps the array pointer the slot
  // received, for comparison with the guest's array.
  static const VkSwapchainKHR* g_seen_chains;
  Swap hdr(p_vkSetHdrMetadataEXT, [](VkDevice, u32 n, const VkSwapchainKHR* chains, const VkHdrMetadataEXT*) {
    g_seen_chains = chains;
    for (u32 i = 0; i < n; ++i) g_args.push_back(reinterpret_cast<u64>(chains[i]));
  });
  static const VkPhysicalDeviceSurfaceInfo2KHR* g_seen_info;
  Swap caps(p_vkGetPhysicalDeviceSurfaceCapabilities2KHR,
            [](VkPhysicalDevice, const VkPhysicalDeviceSurfaceInfo2KHR* info, VkSurfaceCapabilities2KHR*) {
              g_seen_info = info;
              g_args.push_back(reinterpret_cast<u64>(info->surface));
              return VK_SUCCESS;
            });
  Swap shared(p_vkCreateSharedSwapchainsKHR, [](VkDevice, u32 n, const VkSwapchainCreateInfoKHR* infos,
                                                const VkAllocationCallbacks*, VkSwapchainKHR*) {
    for (u32 i = 0; i < n; ++i) {
      g_args.push_back(reinterpret_cast<u64>(infos[i].surface));
      g_args.push_back(reinterpret_cast<u64>(infos[i].oldSwapchain));
    }
    return VK_SUCCESS;
  });

  // Loads the arguments into x0 onward, in order, and returns x0 after the call.
  auto call = [](const char* name, std::initializer_list<u64> args) {
    CPU cpu{};
    unsigned i = 0;
    for (u64 v : args) cpu.x[i++] = v;
    run(name, cpu);
    return cpu.x[0];
  };
  // A stale swapchain gets VK_ERROR_OUT_OF_DATE_KHR without the fake running. 0x5000 is no bridge
  // handle, so it reaches the fake unchanged.
  EXPECT_EQ(call("vkGetSwapchainStatusKHR", {kDevice, stale}), kOutOfDate);
  EXPECT_TRUE(g_args.empty());
  EXPECT_EQ(call("vkGetSwapchainStatusKHR", {kDevice, 0x5000}), u64(VK_SUBOPTIMAL_KHR));
  EXPECT_EQ(g_args, (std::vector<u64>{0x5000}));
  // A stale surface gets VK_ERROR_SURFACE_LOST_KHR.
  EXPECT_EQ(call("vkGetPhysicalDevicePresentRectanglesKHR", {kPhysical, stale, 0, 0}), kLost);
  EXPECT_TRUE(g_args.empty());

  VkSwapchainKHR chains[2] = {reinterpret_cast<VkSwapchainKHR>(0x5000), reinterpret_cast<VkSwapchainKHR>(stale)};
  // One stale entry refuses the whole call. The command is void, so only the empty g_args shows
  // the refusal.
  call("vkSetHdrMetadataEXT", {kDevice, 2, reinterpret_cast<u64>(chains), 0});
  EXPECT_TRUE(g_args.empty());
  chains[1] = reinterpret_cast<VkSwapchainKHR>(0x6000);
  call("vkSetHdrMetadataEXT", {kDevice, 2, reinterpret_cast<u64>(chains), 0});
  EXPECT_EQ(g_args, (std::vector<u64>{0x5000, 0x6000}));
  EXPECT_NE(g_seen_chains, chains) << "a copy";

  VkPhysicalDeviceSurfaceInfo2KHR info{};
  info.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SURFACE_INFO_2_KHR;
  info.surface = reinterpret_cast<VkSurfaceKHR>(stale);
  // A surface inside a read-only structure is checked the same way as one passed directly.
  EXPECT_EQ(call("vkGetPhysicalDeviceSurfaceCapabilities2KHR", {kPhysical, reinterpret_cast<u64>(&info), 0}), kLost);
  EXPECT_TRUE(g_args.empty());
  info.surface = reinterpret_cast<VkSurfaceKHR>(0x7000);
  EXPECT_EQ(call("vkGetPhysicalDeviceSurfaceCapabilities2KHR", {kPhysical, reinterpret_cast<u64>(&info), 0}),
            u64(VK_SUCCESS));
  EXPECT_EQ(g_args, (std::vector<u64>{0x7000}));
  EXPECT_NE(g_seen_info, &info) << "a copy";

  // The entries are value-initialized, so oldSwapchain starts null and only the second entry's
  // becomes stale.
  std::vector<VkSwapchainCreateInfoKHR> infos(2);
  for (auto& i : infos) i.surface = reinterpret_cast<VkSurfaceKHR>(0x8000);
  infos[1].oldSwapchain = reinterpret_cast<VkSwapchainKHR>(stale);
  EXPECT_EQ(call("vkCreateSharedSwapchainsKHR", {kDevice, 2, reinterpret_cast<u64>(infos.data()), 0, 0}),
            u64(VK_SUCCESS));
  EXPECT_EQ(g_args, (std::vector<u64>{0x8000, 0, 0x8000, 0})) << "a stale old swapchain counts as none";
  EXPECT_EQ(reinterpret_cast<u64>(infos[1].oldSwapchain), stale) << "the guest's array is left alone";
  // The 63 added entries are value-initialized with null handles, so the refusal below comes from
  // the count alone: 2 entries pass and 65 do not.
  infos.resize(65);
  EXPECT_EQ(call("vkCreateSharedSwapchainsKHR", {kDevice, 65, reinterpret_cast<u64>(infos.data()), 0, 0}),
            u64(u32(VK_ERROR_INITIALIZATION_FAILED)));
  EXPECT_TRUE(g_args.empty());
}

// A bridge swapchain inside a next-structure chain never reaches a slot (the host would
// take it for its own): the command is refused, wherever in the chain it is and also
// one pointer away; chains without one pass as they are, and a chain without an end is
// refused.
TEST(Wrappers, BridgeHandlesInNextChainsAreNotPassedOn) {
  const u64 stale = bridge::new_handle();
  FakeDevice device;
  const u64 kDevice = device.handle();
  // The answer expected in x0, as u32, when a chain is refused.
  const u64 kRefused = u32(VK_ERROR_UNKNOWN);
  Swap image(p_vkCreateImage, [](VkDevice, const VkImageCreateInfo* info, const VkAllocationCallbacks*, VkImage*) {
    g_args.push_back(reinterpret_cast<u64>(info));
    return VK_SUCCESS;
  });
  Swap bind(p_vkBindImageMemory2, [](VkDevice, u32 n, const VkBindImageMemoryInfo* infos) {
    g_args.push_back(reinterpret_cast<u64>(infos));
    g_args.push_back(n);
    return VK_SUCCESS;
  });
  Swap needs(p_vkGetDeviceImageMemoryRequirements,
             [](VkDevice, const VkDeviceImageMemoryRequirements* info, VkMemoryRequirements2*) {
               g_args.push_back(reinterpret_cast<u64>(info));
             });
  auto call = [](const char* name, std::initializer_list<u64> args) {
    CPU cpu{};
    unsigned i = 0;
    for (u64 v : args) cpu.x[i++] = v;
    run(name, cpu);
    return cpu.x[0];
  };

  VkImageSwapchainCreateInfoKHR link{};
  link.sType = VK_STRUCTURE_TYPE_IMAGE_SWAPCHAIN_CREATE_INFO_KHR;
  link.swapchain = reinterpret_cast<VkSwapchainKHR>(stale);
  VkImageFormatListCreateInfo formats{};
  formats.sType = VK_STRUCTURE_TYPE_IMAGE_FORMAT_LIST_CREATE_INFO;
  formats.pNext = &link;
  VkImageCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  info.pNext = &formats;
  const u64 at = reinterpret_cast<u64>(&info);
  // The stale swapchain sits two links down, info → formats → link, so the chain is walked past
  // its first link.
  EXPECT_EQ(call("vkCreateImage", {kDevice, at, 0, 0x20}), kRefused);
  EXPECT_TRUE(g_args.empty());
  VkDeviceImageMemoryRequirements needs_info{};
  needs_info.sType = VK_STRUCTURE_TYPE_DEVICE_IMAGE_MEMORY_REQUIREMENTS;
  needs_info.pCreateInfo = &info;
  // Here the chain is one pointer away, reached through pCreateInfo. The command is void, so a
  // refusal leaves the device handle in x0.
  EXPECT_EQ(call("vkGetDeviceImageMemoryRequirements", {kDevice, reinterpret_cast<u64>(&needs_info), 0x30}), kDevice)
      << "a void command leaves x0";
  EXPECT_TRUE(g_args.empty());
  // A null swapchain and a non-bridge value both pass, and the fake gets the guest's own pointer.
  // Unlike the arrays and structures above, a chain holding no bridge handle is not copied.
  for (u64 other : {u64(0), u64(0x5000)}) {
    link.swapchain = reinterpret_cast<VkSwapchainKHR>(other);
    EXPECT_EQ(call("vkCreateImage", {kDevice, at, 0, 0x20}), u64(VK_SUCCESS));
    EXPECT_EQ(g_args, (std::vector<u64>{at}));
    call("vkGetDeviceImageMemoryRequirements", {kDevice, reinterpret_cast<u64>(&needs_info), 0x30});
    EXPECT_EQ(g_args, (std::vector<u64>{reinterpret_cast<u64>(&needs_info)}));
  }
  // A chain that loops back on itself is refused rather than walked without end.
  formats.pNext = &formats;  // no end
  EXPECT_EQ(call("vkCreateImage", {kDevice, at, 0, 0x20}), kRefused);
  EXPECT_TRUE(g_args.empty());

  VkBindImageMemorySwapchainInfoKHR bound{};
  bound.sType = VK_STRUCTURE_TYPE_BIND_IMAGE_MEMORY_SWAPCHAIN_INFO_KHR;
  bound.swapchain = reinterpret_cast<VkSwapchainKHR>(stale);
  VkBindImageMemoryInfo binds[2] = {};
  for (auto& b : binds) b.sType = VK_STRUCTURE_TYPE_BIND_IMAGE_MEMORY_INFO;
  // Only the second element's chain holds the stale swapchain.
  binds[1].pNext = &bound;
  const u64 list = reinterpret_cast<u64>(binds);
  EXPECT_EQ(call("vkBindImageMemory2", {kDevice, 2, list}), kRefused) << "the second's chain";
  EXPECT_TRUE(g_args.empty());
  // With a count of 1 only the first element is looked at, so the call passes with the guest's
  // array.
  EXPECT_EQ(call("vkBindImageMemory2", {kDevice, 1, list}), u64(VK_SUCCESS));
  EXPECT_EQ(g_args, (std::vector<u64>{list, 1}));
  std::vector<VkBindImageMemoryInfo> many(100, binds[0]);  // nothing is copied: no cap
  EXPECT_EQ(call("vkBindImageMemory2", {kDevice, 100, reinterpret_cast<u64>(many.data())}), u64(VK_SUCCESS));
  EXPECT_EQ(g_args, (std::vector<u64>{reinterpret_cast<u64>(many.data()), 100}));
}

}  // namespace
}  // namespace nx::vk
