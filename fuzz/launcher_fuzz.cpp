// Fuzz targets for the launcher's readers of outside input, one per build (NX_TARGET):
// the NPDM program-id search, the RomFS table name rule, the setup's progress lines
// and the "launcher.ini" text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/game_files.h"
#include "launcher/job.h"
#include "launcher/state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
#if NX_TARGET == 1
  std::uint64_t id = 0;
  // A private copy, so that a read past the input's end shows.
  std::uint8_t* copy = new std::uint8_t[size ? size : 1];
  if (size) std::memcpy(copy, data, size);
  nx::launcher::npdm_program_id(copy, size, id);
  delete[] copy;
#elif NX_TARGET == 2
  std::int32_t product = 0;
  if (nx::launcher::romfs_product_number(text, product) && product < 0) __builtin_trap();
#elif NX_TARGET == 3
  // sscanf with the protocol's format is the oracle of the faster reader.
  float value = 0, want = 0;
  std::string caption;
  char want_caption[512] = {};
  const bool ok = nx::launcher::parse_progress(text, value, caption);
  const bool want_ok = std::sscanf(text.c_str(), "progress %f %511[^\n]", &want, want_caption) >= 1;
  if (ok != want_ok) __builtin_trap();
  if (ok && (caption != want_caption || (value != want && !(value != value && want != want)))) __builtin_trap();
#else
  nx::launcher::Config c = nx::launcher::parse_config(text);
  if (c.romfs_copy != 0 && c.romfs_copy != 1) __builtin_trap();
#endif
  return 0;
}
