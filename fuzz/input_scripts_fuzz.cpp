// The input script (NX_INPUT_SCRIPT) and test pad (NX_TEST_PAD) parsers on hostile text:
// the first byte picks the parser, the rest is the switch's value. Each parsed script is
// then stepped, as the pad read and the launcher frames would. The text goes through a
// file and the bounded reader first.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/file_input.h"
#include "tools/input_script_text.h"
#include "tools/test_pad_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // Read back from a file first, the program's bounded reader on the way.
  const std::string held =
      nx::fuzz::through_file("input_scripts_fuzz", std::string(reinterpret_cast<const char*>(data) + 1, size - 1), 1 << 20);
  const std::string_view text(held);
  if (data[0] & 1) {
    const auto script = nx::launcher::parse_test_pad(text);
    std::vector<int> begun;
    for (std::uint64_t f : {0ull, 1ull, 10ull, 1000ull, ~0ull - 1, ~0ull}) nx::launcher::test_pad_state(script.presses, f, &begun);
  } else {
    const auto script = nx::plat::parse_input_script(text);
    nx::plat::RecordState record;
    for (double t : {0.0, 0.5, 3.0, 1e9}) {
      nx::plat::PadState pad{0x3, -20000, 20000, 0, 0};
      nx::plat::apply_input_script(script, t, pad);
      nx::plat::record_input_step(record, pad, t);
    }
  }
  return 0;
}
