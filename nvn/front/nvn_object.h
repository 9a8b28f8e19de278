// The base of every host object that stands for a guest NVN object.
#pragma once

namespace nx::nvn {

class Object {
 public:
  virtual ~Object() = default;
};

}  // namespace nx::nvn
