// The NVN device's limits and capabilities: a fixed table, the host GPU is not asked.
#include <cstring>
#include <map>

#include "nvn/front/guest_array.h"
#include "nvn/front/nvn_entry_point.h"
#include "runtime/hle.h"
#include "runtime/loader.h"
#include "runtime/log.h"

namespace nx::nvn {
namespace {

// Answers for property numbers 0 to 98, listed in property order.
constexpr s32 kDeviceValues[99] = {
    55,    15,      14,    65536, 256,    8,      16,   4,    16,    32,     // 0-9
    16,    4,       4,     4,     16,     32,     32,   256,  256,   4,      // 10-19
    8,     512,     256,   2,     4096,   4096,   131072, 16, 1536,  1024,   // 20-29
    64,    1536,    65535, 65535, 65535,  8,      1048576, 4096, 16, 4096,  // 30-39
    1,     1,       1,     262144, 15,    0,      1,    1,    16,    5,      // 40-49
    1,     8,       8,     4,     32,     2048,   0,    128,  0,     1,      // 50-59
    4,     0,       0,     0,     0,      0,      1,    1,    1,     1,      // 60-69
    5,     1,       1,     1,     1,      1,      1,    16,   1024,  32,     // 70-79
    4096,  65536,   65536, 256,   16384,  262144, 4096, 1,    4,     2,      // 80-89
    0,     4096,    16384, 4096,  128,    32,     65535, 1,   0,             // 90-98
};

// Built once at static initialisation. Any property number of 99 or above is missing from the map.
const std::map<u32, s32> kDeviceInfo = [] {
  std::map<u32, s32> m;
  for (u32 p = 0; p < 99; ++p) m.emplace(p, kDeviceValues[p]);
  return m;
}();

// x1 is the property and x2 the output pointer. An unknown property answers 0 and is logged with
// the caller described from x30.
void nvnDeviceGetInteger(CPU& cpu) {
  u32 property = u32(cpu.x[1]);
  auto* out = reinterpret_cast<s32*>(cpu.x[2]);
  auto it = kDeviceInfo.find(property);
  s32 value = 0;
  if (it != kDeviceInfo.end())
    value = it->second;
  else
    log("nvn: nvnDeviceGetInteger(%u) unknown -> 0 (lr %s)", property, describe(cpu.x[30]).c_str());
  // The value is written only when the pointer is non-null and guest_output accepts 4 bytes there;
  // otherwise nothing is written.
  if (out && guest_output("nvnDeviceGetInteger", cpu.x[2], sizeof value)) std::memcpy(out, &value, sizeof value);
}

// Registered with Touches::guest; this is the only handler here, and it writes through a guest
// pointer.
HleRegistrar g_get_integer("nvnDeviceGetInteger", entry_point<nvnDeviceGetInteger, Touches::guest>);

}  // namespace
}  // namespace nx::nvn
