// The dynamic-module and network functions answer as a console that can load no
// module and never gets a connection.
#include <gtest/gtest.h>
#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/hle.h"

namespace {

using namespace nx;

std::string demangle(const char* name) {
  int status = -1;
  char* text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string out = status == 0 && text ? text : "";
  std::free(text);
  return out;
}

constexpr u64 kAll = ~u64(0);

struct Stub {
  const char* mangled;
  const char* signature;  // what the registered name must stand for
  u64 x0_in;
  u64 x0_out;
};

const Stub kStubs[] = {
    {"_ZN2nn2ro10InitializeEv", "nn::ro::Initialize()", 7, 0},
    {"_ZN2nn2ro8FinalizeEv", "nn::ro::Finalize()", 7, 0},
    {"_ZN2nn2ro18RegisterModuleInfoEPNS0_16RegistrationInfoEPKv",
     "nn::ro::RegisterModuleInfo(nn::ro::RegistrationInfo*, void const*)", 7, 0},
    {"_ZN2nn2ro20UnregisterModuleInfoEPNS0_16RegistrationInfoE",
     "nn::ro::UnregisterModuleInfo(nn::ro::RegistrationInfo*)", 7, 0},
    {"_ZN2nn2ro12UnloadModuleEPNS0_6ModuleE", "nn::ro::UnloadModule(nn::ro::Module*)", 7, 0},
    {"_ZN2nn4nifm10InitializeEv", "nn::nifm::Initialize()", 7, 0},
    {"_ZN2nn4nifm20SubmitNetworkRequestEv", "nn::nifm::SubmitNetworkRequest()", 7, 0},
    {"_ZN2nn4nifm27SubmitNetworkRequestAndWaitEv", "nn::nifm::SubmitNetworkRequestAndWait()", 7, 0},
    {"_ZN2nn4nifm22IsNetworkRequestOnHoldEv", "nn::nifm::IsNetworkRequestOnHold()", 7, 0},
    {"_ZN2nn4nifm20CancelNetworkRequestEv", "nn::nifm::CancelNetworkRequest()", 7, 0},
    {"_ZN2nn4nifm18IsNetworkAvailableEv", "nn::nifm::IsNetworkAvailable()", 7, 0},
    {"_ZN2nn4nifm31HandleNetworkRequestErrorResultEv", "nn::nifm::HandleNetworkRequestErrorResult()", 7,
     0x1A906E},
    {"_ZN2nn4nifm22GetCurrentProxySettingEPNS0_12ProxySettingE",
     "nn::nifm::GetCurrentProxySetting(nn::nifm::ProxySetting*)", 0, 0x1A906E},
    {"_ZN2nn6socket10InitializeERKNS0_6ConfigE", "nn::socket::Initialize(nn::socket::Config const&)", 0, 0},
    {"_ZN2nn6socket6SocketENS0_6FamilyENS0_4TypeENS0_8ProtocolE",
     "nn::socket::Socket(nn::socket::Family, nn::socket::Type, nn::socket::Protocol)", 2, kAll},
    {"_ZN2nn6socket7ConnectEiPKNS0_8SockAddrEj",
     "nn::socket::Connect(int, nn::socket::SockAddr const*, unsigned int)", 3, kAll},
    {"_ZN2nn6socket4BindEiPKNS0_8SockAddrEj", "nn::socket::Bind(int, nn::socket::SockAddr const*, unsigned int)",
     3, kAll},
    {"_ZN2nn6socket6ListenEii", "nn::socket::Listen(int, int)", 3, kAll},
    {"_ZN2nn6socket6AcceptEiPNS0_8SockAddrEPj",
     "nn::socket::Accept(int, nn::socket::SockAddr*, unsigned int*)", 3, kAll},
    {"_ZN2nn6socket4RecvEiPvmNS0_7MsgFlagE", "nn::socket::Recv(int, void*, unsigned long, nn::socket::MsgFlag)",
     3, kAll},
    {"_ZN2nn6socket4SendEiPKvmNS0_7MsgFlagE",
     "nn::socket::Send(int, void const*, unsigned long, nn::socket::MsgFlag)", 3, kAll},
    {"_ZN2nn6socket5CloseEi", "nn::socket::Close(int)", 3, kAll},
    {"_ZN2nn6socket5FcntlEiNS0_12FcntlCommandEz", "nn::socket::Fcntl(int, nn::socket::FcntlCommand, ...)", 3,
     kAll},
    {"_ZN2nn6socket6SelectEiPNS0_5FdSetES2_S2_PNS0_7TimeValE",
     "nn::socket::Select(int, nn::socket::FdSet*, nn::socket::FdSet*, nn::socket::FdSet*, "
     "nn::socket::TimeVal*)",
     3, kAll},
    {"_ZN2nn6socket8ShutdownEiNS0_14ShutdownMethodE", "nn::socket::Shutdown(int, nn::socket::ShutdownMethod)", 3,
     kAll},
    {"_ZN2nn6socket10GetSockOptEiNS0_5LevelENS0_6OptionEPvPj",
     "nn::socket::GetSockOpt(int, nn::socket::Level, nn::socket::Option, void*, unsigned int*)", 3, kAll},
    {"_ZN2nn6socket10SetSockOptEiNS0_5LevelENS0_6OptionEPKvj",
     "nn::socket::SetSockOpt(int, nn::socket::Level, nn::socket::Option, void const*, unsigned int)", 3, kAll},
    {"_ZN2nn6socket12GetLastErrorEv", "nn::socket::GetLastError()", 0, 50},
    {"_ZN2nn6socket11GetAddrInfoEPKcS2_PKNS0_8AddrInfoEPPS3_",
     "nn::socket::GetAddrInfo(char const*, char const*, nn::socket::AddrInfo const*, nn::socket::AddrInfo**)", 0,
     4},
    {"_ZN2nn6socket12FreeAddrInfoEPNS0_8AddrInfoE", "nn::socket::FreeAddrInfo(nn::socket::AddrInfo*)", 0, 0},
    {"_ZN2nn6socket9InetHtonlEj", "nn::socket::InetHtonl(unsigned int)", 0x12345678, 0x78563412},
    {"_ZN2nn6socket9InetHtonlEj", "nn::socket::InetHtonl(unsigned int)", 0xFFFFFFFF80000001ull, 0x01000080},
    {"_ZN2nn6socket9InetHtonsEt", "nn::socket::InetHtons(unsigned short)", 0x1234, 0x3412},
    {"_ZN2nn6socket9InetHtonsEt", "nn::socket::InetHtons(unsigned short)", 0xABCD00FF, 0xFF00},
    {"_ZN2nn3ssl7Context6CreateENS1_10SslVersionE", "nn::ssl::Context::Create(nn::ssl::Context::SslVersion)", 0,
     0x26E},
    {"_ZN2nn3nsd9ResolveExEPNS0_4FqdnERKS1_", "nn::nsd::ResolveEx(nn::nsd::Fqdn*, nn::nsd::Fqdn const&)", 0,
     0x26E},
    {"_ZN2nn3err9ShowErrorENS_6ResultE", "nn::err::ShowError(nn::Result)", 0x2A8, 0x2A8},
};

// Each function answers its fixed value and leaves every pointer argument alone.
TEST(HleStubs, FixedAnswersAndNoArgumentTouched) {
  for (const Stub& s : kStubs) {
    SCOPED_TRACE(s.signature);
    EXPECT_EQ(demangle(s.mangled), s.signature);
    HostFn fn = hle_lookup(s.mangled);
    ASSERT_TRUE(fn);
    std::vector<u8> memory(256, 0x5A);
    CPU cpu{};
    cpu.x[0] = s.x0_in ? s.x0_in : reinterpret_cast<u64>(memory.data());
    for (int i = 1; i < 6; ++i) cpu.x[i] = reinterpret_cast<u64>(memory.data() + 32 * i);
    fn(cpu);
    EXPECT_EQ(cpu.x[0], s.x0_out);
    for (u8 b : memory) ASSERT_EQ(b, 0x5A);
  }
}

TEST(HleStubs, ModuleBufferSizeIsOnePage) {
  HostFn fn = hle_lookup("_ZN2nn2ro13GetBufferSizeEPmPKv");
  ASSERT_TRUE(fn);
  u64 size = 0;
  CPU cpu{};
  cpu.x[0] = reinterpret_cast<u64>(&size);
  fn(cpu);
  EXPECT_EQ(cpu.x[0], 0u);
  EXPECT_EQ(size, 4096u);
  // A null out-pointer is skipped, never written through.
  cpu.x[0] = 0;
  fn(cpu);
  EXPECT_EQ(cpu.x[0], 0u);
}

TEST(HleStubs, LoadModuleFailsAndLogsEveryCall) {
  const char* name = "_ZN2nn2ro10LoadModuleEPNS0_6ModuleEPKvPvmib";
  EXPECT_EQ(demangle(name), "nn::ro::LoadModule(nn::ro::Module*, void const*, void*, unsigned long, int, bool)");
  HostFn fn = hle_lookup(name);
  ASSERT_TRUE(fn);
  std::vector<u8> module(64, 0x5A);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 2; ++i) {
    CPU cpu{};
    cpu.x[0] = reinterpret_cast<u64>(module.data());
    fn(cpu);
    EXPECT_EQ(cpu.x[0], 0x416u);
  }
  std::string err = testing::internal::GetCapturedStderr();
  std::string line = "nn::ro::LoadModule: NRO not supported (EOS SDK); reporting failure\n";
  EXPECT_EQ(err, line + line);
  for (u8 b : module) ASSERT_EQ(b, 0x5A);
}

TEST(HleStubs, ShowErrorLogsTheLowWord) {
  HostFn fn = hle_lookup("_ZN2nn3err9ShowErrorENS_6ResultE");
  ASSERT_TRUE(fn);
  CPU cpu{};
  cpu.x[0] = 0xABCD0000000002A8ull;
  testing::internal::CaptureStderr();
  fn(cpu);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "nn::err::ShowError(0x2a8)\n");
  EXPECT_EQ(cpu.x[0], 0xABCD0000000002A8ull);
}

}  // namespace
