// Dynamic modules: the SDK's relocatable-module loader is present but loads nothing,
// so the game takes its own path for a missing module.
#include <cstring>

#include "runtime/hle.h"
#include "runtime/log.h"

namespace nx {
namespace {

// The module loader's failure result.
constexpr u64 kResultLoadFailed = 0x416;

void ro_ok(CPU& cpu) { cpu.x[0] = 0; }

void ro_get_buffer_size(CPU& cpu) {
  // Nothing is loaded, so one page is plenty; a null out-pointer is skipped.
  if (cpu.x[0]) {
    const u64 size = 4096;
    std::memcpy(reinterpret_cast<void*>(cpu.x[0]), &size, sizeof size);
  }
  cpu.x[0] = 0;
}

void ro_load_module(CPU& cpu) {
  log("nn::ro::LoadModule: NRO not supported (EOS SDK); reporting failure");
  cpu.x[0] = kResultLoadFailed;
}

HleRegistrar r_initialize("_ZN2nn2ro10InitializeEv", hle_fn<ro_ok>);
HleRegistrar r_finalize("_ZN2nn2ro8FinalizeEv", hle_fn<ro_ok>);
HleRegistrar r_register("_ZN2nn2ro18RegisterModuleInfoEPNS0_16RegistrationInfoEPKv", hle_fn<ro_ok>);
HleRegistrar r_unregister("_ZN2nn2ro20UnregisterModuleInfoEPNS0_16RegistrationInfoE", hle_fn<ro_ok>);
HleRegistrar r_buffer_size("_ZN2nn2ro13GetBufferSizeEPmPKv", hle_fn<ro_get_buffer_size>);
HleRegistrar r_load("_ZN2nn2ro10LoadModuleEPNS0_6ModuleEPKvPvmib", hle_fn<ro_load_module>);
HleRegistrar r_unload("_ZN2nn2ro12UnloadModuleEPNS0_6ModuleE", hle_fn<ro_ok>);

}  // namespace
}  // namespace nx
