// A guest function of the synthetic game talks to services through the real
// supervisor calls: the service manager, a stub service and a service of ours, a
// domain conversion and a domain command.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "runtime/gamelib.h"
#include "runtime/hle.h"
#include "runtime/kernel.h"
#include "runtime/loader.h"
#include "runtime/memory.h"
#include "runtime/service.h"
#include "runtime/session.h"
#include "runtime/thread.h"
#include "tests/gamelib/data/game_data.h"
#include "tests/support/child.h"

using namespace nx;

namespace {

ServiceRegistrar g_e2e("test:e2e", [] {
  auto s = std::make_shared<Service>("test:e2e");
  s->handlers[1] = [](IpcCtx& ctx) {
    ctx.push<u32>(ctx.arg<u32>(0) + 1);
    return 0u;
  };
  return s;
});

}  // namespace

TEST(GuestIpc, TalksToServicesThroughSupervisorCalls) {
  test::TempDir dir;
  test::write_game_data(dir.path());
  setenv("NX_DATA_ROOT", dir.path().c_str(), 1);
  memory_init();
  const GameLib* lib = game_lib();
  const ModuleInfo* infos[] = {lib->main, lib->sdk};
  load_modules(infos, 2, dir.path() + "/analysis");
  create_main_thread(0x100000);
  u64 fn = find_symbol("ipc_talk_to_services");
  ASSERT_NE(fn, 0u);

  u64 out_addr = kernel_alloc(0x1000, 0x1000);
  u32* out = reinterpret_cast<u32*>(out_addr);
  u32 first = kstate::g_next_handle;
  CPU& cpu = *current_cpu();
  cpu.x[0] = out_addr;
  testing::internal::CaptureStderr();
  call(cpu, fn);
  std::string err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(out[0], 0u);  // connect
  EXPECT_EQ(out[1], 0u);  // register client
  EXPECT_EQ(out[2], 0u);  // get the stub
  EXPECT_EQ(out[3], 0u);  // the stub's command succeeds
  EXPECT_EQ(out[4], 0u);  // get ours
  EXPECT_EQ(out[5], 42u);
  EXPECT_EQ(out[6], 1u);  // the first domain object
  EXPECT_EQ(out[7], 0u);
  EXPECT_EQ(out[8], 100u);
  EXPECT_EQ(out[9], 0u);  // closes
  for (u32 h = first; h < kstate::g_next_handle; h++) EXPECT_EQ(handle_get(h), nullptr) << h;

  for (const char* line : {"ConnectToNamedPort(sm:)", "sm: GetService(zz:stub)",
                           "ipc: no implementation for service 'zz:stub', using a stub",
                           "ipc: zz:stub cmd 5 not implemented (stub ok)",
                           "sm: GetService(test:e2e)"})
    EXPECT_NE(err.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << err;
}
