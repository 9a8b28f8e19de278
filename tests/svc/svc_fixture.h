// Supervisor calls made from this test thread as the guest makes them: arguments in
// x0.., the result in x0, outputs in x1/x2.
#pragma once
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "runtime/memory.h"
#include "runtime/svc.h"

namespace svc_test {

class SvcFixture : public testing::Test {
 protected:
  static void SetUpTestSuite() { nx::memory_init(); }

  nx::u64 call(nx::u32 number, std::vector<nx::u64> args = {}) {
    for (size_t i = 0; i < args.size(); i++) cpu.x[i] = args[i];
    nx::svc(cpu, number, 0);
    return cpu.x[0];
  }

  nx::CPU cpu{};
};

}  // namespace svc_test
