// Guest objects for the tests on fakes: handles the bridge knows, offering every
// command of the table, as a host with every extension would.
#pragma once
#include "vk/vk_offers.h"

namespace nx::vk::test_objects {

inline offers::Bits everything() {
  offers::Bits bits;
  bits.fill(~0ull);
  return bits;
}

// An instance or a physical device: known by its handle, which is never dereferenced.
inline u64 fake_handle(offers::Kind kind, u64 handle) {
  offers::publish(kind, handle, everything());
  return handle;
}

// A device: its first word is the key its offer is kept under, as the loader's dispatch
// pointer is; here its own address, so that no two share one.
struct FakeDevice {
  u64 key;
  FakeDevice() : key(reinterpret_cast<u64>(this)) { offers::publish(offers::Kind::kDevice, key, everything()); }
  ~FakeDevice() { offers::withdraw(offers::Kind::kDevice, key); }
  FakeDevice(const FakeDevice&) = delete;
  FakeDevice& operator=(const FakeDevice&) = delete;
  u64 handle() const { return reinterpret_cast<u64>(this); }
};

// A queue or command buffer of a device: the same first word.
struct FakeChild {
  u64 key;
  explicit FakeChild(const FakeDevice& device) : key(device.key) {}
  FakeChild(const FakeChild&) = delete;
  FakeChild& operator=(const FakeChild&) = delete;
  u64 handle() const { return reinterpret_cast<u64>(this); }
};

}  // namespace nx::vk::test_objects
