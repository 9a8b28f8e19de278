// A guest NVN window: the textures it rotates through and how they are presented.
#pragma once
#include <vector>

#include "nvn/front/nvn_object.h"
#include "runtime/types.h"

namespace nx::nvn {

class Window : public Object {
 public:
  std::vector<u64> textures;  // guest texture addresses, in builder order
  s32 active = 0;             // textures in the acquire rotation
  s32 next = 0;               // index the next acquire returns
  s32 interval = 1;           // present interval in vertical blanks
  s32 crop[4] = {};           // x, y, width, height of the presented part
};

}  // namespace nx::nvn
