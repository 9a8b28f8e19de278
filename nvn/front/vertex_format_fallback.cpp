// The vertex attribute format map until the front end's format tables replace it: the
// vertex-only formats from their own table, every other format unknown. Weak, so the
// front end's definition wins at link time.
#include "runtime/types.h"

namespace nx::nvn {

__attribute__((weak)) u32 vk_vertex_format(u32 nvn) {
  static const u32 kVertex[28] = {11, 12, 72, 73, 98, 99, 18, 19, 79, 80, 101, 102, 25, 26,
                                  86, 87, 104, 105, 39, 40, 93, 94, 107, 108, 65, 69, 66, 67};
  return nvn >= 81 && nvn <= 108 ? kVertex[nvn - 81] : 0;
}

}  // namespace nx::nvn
