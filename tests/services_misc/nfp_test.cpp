// The NFC figure service: a user interface with no reader attached.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/kernel.h"
#include "runtime/service.h"
#include "tests/services_misc/service_call.h"

namespace {

using namespace nx;
using test::ServiceCall;

constexpr u32 kNoDevice = 0x8073, kNotInitialised = 0xA073;

std::shared_ptr<Service> user_interface() {
  auto manager = make_service("nfp:user");
  EXPECT_EQ(manager->name, "nfp:user");
  auto user = test::open(*manager, 0);
  EXPECT_EQ(user->name, "nfp:IUser");
  return user;
}

u32 state(Service& user) {
  ServiceCall call(19);
  call.run(user);
  EXPECT_EQ(call.result, 0u);
  return call.out<u32>();
}

const u32 kDeviceOps[] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 20, 21, 22, 24, 25};

TEST(NfpService, BeforeInitialiseEverythingIsRefused) {
  auto user = user_interface();
  EXPECT_EQ(state(*user), 0u);
  std::vector<u8> list(64, 0xAB);
  ServiceCall devices(2);
  devices.receive(list.data(), list.size()).run(*user);
  EXPECT_EQ(devices.result, kNotInitialised);
  EXPECT_TRUE(devices.ctx.out.empty());
  for (u8 b : list) ASSERT_EQ(b, 0xAB);
  for (u32 id : kDeviceOps) {
    ServiceCall call(id);
    call.run(*user);
    EXPECT_EQ(call.result, kNotInitialised) << "cmd " << id;
  }
  ServiceCall event(23);
  event.run(*user);
  EXPECT_EQ(event.result, kNotInitialised);
  EXPECT_TRUE(event.ctx.out_copy.empty());
}

TEST(NfpService, InitialisedWithNoDevice) {
  auto user = user_interface();
  ServiceCall init(0);
  init.run(*user);
  EXPECT_EQ(init.result, 0u);
  EXPECT_EQ(state(*user), 1u);

  std::vector<u8> list(64, 0xAB);
  ServiceCall devices(2);
  devices.receive(list.data(), list.size()).run(*user);
  EXPECT_EQ(devices.result, 0u);
  EXPECT_EQ(devices.out<u32>(), 0u);
  for (u8 b : list) ASSERT_EQ(b, 0);

  // Without a receive buffer the list goes to the receive list.
  std::vector<u8> c_list(16, 0xAB);
  ServiceCall via_c(2);
  via_c.receive_list(c_list.data(), c_list.size()).run(*user);
  EXPECT_EQ(via_c.result, 0u);
  for (u8 b : c_list) ASSERT_EQ(b, 0);

  for (u32 id : kDeviceOps) {
    ServiceCall call(id);
    call.run(*user);
    EXPECT_EQ(call.result, kNoDevice) << "cmd " << id;
    EXPECT_TRUE(call.ctx.out.empty());
  }

  ServiceCall fini(1);
  fini.run(*user);
  EXPECT_EQ(fini.result, 0u);
  EXPECT_EQ(state(*user), 0u);
  ServiceCall again(5);
  again.run(*user);
  EXPECT_EQ(again.result, kNotInitialised);
}

TEST(NfpService, AvailabilityEventsShareOneFlagThatStaysClear) {
  auto user = user_interface();
  ServiceCall init(0);
  init.run(*user);
  ServiceCall first(23), second(23);
  first.run(*user);
  second.run(*user);
  ASSERT_EQ(first.result, 0u);
  ASSERT_EQ(second.result, 0u);
  ASSERT_EQ(first.ctx.out_copy.size(), 1u);
  ASSERT_EQ(second.ctx.out_copy.size(), 1u);
  EXPECT_NE(first.ctx.out_copy[0], second.ctx.out_copy[0]);
  auto a = handle_get_as<KEvent>(first.ctx.out_copy[0]);
  auto b = handle_get_as<KEvent>(second.ctx.out_copy[0]);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->state, b->state);
  EXPECT_FALSE(a->signaled());
  // The handles keep the event alive after the interface is gone.
  user.reset();
  EXPECT_FALSE(b->signaled());
}

TEST(NfpService, InterfacesKeepTheirOwnState) {
  auto one = user_interface();
  auto two = user_interface();
  ServiceCall init(0);
  init.run(*one);
  EXPECT_EQ(state(*one), 1u);
  EXPECT_EQ(state(*two), 0u);
  // Commands past 25 take the stub path.
  ServiceCall past(26);
  past.run(*one);
  EXPECT_EQ(past.result, 0u);
}

}  // namespace
