// The program under the names the start-up decision looks at, in a folder of the test's
// own (a hard link where the file system allows, else a copy).
#pragma once
#include <filesystem>
#include <string>

namespace nx::test {

inline std::string place_program(const std::string& folder, const std::string& name) {
  namespace fs = std::filesystem;
  const std::string to = folder + "/" + name;
  std::error_code ec;
  fs::create_hard_link(NX_ORBEL_PATH, to, ec);
  if (ec) fs::copy_file(NX_ORBEL_PATH, to, fs::copy_options::overwrite_existing);
  return to;
}

}  // namespace nx::test
