// Guest objects for the device test fixtures.
// Header only: the support library links nothing of the runtime.
#pragma once
#include <memory>
#include <mutex>

#include "nvn/front/nvn_objects.h"
#include "runtime/types.h"

namespace nx::test {

// Takes the texture out of the registry and destroys it now, outside the registry's
// lock; nothing when there is none.
inline void drop_texture(u64 handle) {
  std::unique_ptr<nvn::Object> object;
  {
    std::unique_lock<nvn::ObjectsLock> hold(nvn::objects_lock());
    auto it = nvn::objects().find(handle);
    if (it == nvn::objects().end()) return;
    object = std::move(it->second);
    nvn::objects().erase(it);
  }
  object.reset();
}

}  // namespace nx::test
