// Every replaced function registered under a mangled name must name a real C++
// signature: a typo in the name would never match the guest's import, and the guest's
// own body would run instead without a word.
#include <gtest/gtest.h>
#include <cxxabi.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "runtime/hle.h"

namespace {

namespace fs = std::filesystem;

// The registry keeps no list of its names, so they are gathered from the sources:
// every "_Z..." string literal of the program's folders that is registered.
std::set<std::string> registered_mangled_names() {
  std::set<std::string> names;
  const std::regex literal("\"(_Z[A-Za-z0-9_]*)\"");
  for (const char* dir : {"runtime", "platform", "services", "nvn", "overlay", "launcher", "game", "vk", "tools"}) {
    fs::path root = fs::path(NX_SOURCE_DIR) / dir;
    if (!fs::is_directory(root)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".inc")) continue;
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      std::string s = text.str();
      for (std::sregex_iterator it(s.begin(), s.end(), literal), end; it != end; ++it) {
        std::string name = (*it)[1];
        if (nx::hle_lookup(name.c_str())) names.insert(name);
      }
    }
  }
  return names;
}

TEST(HleNames, EveryRegisteredMangledNameDemanglesToASignature) {
  std::set<std::string> names = registered_mangled_names();
  // The scan finds the registrations (the time, dynamic-module and network ones at least).
  EXPECT_TRUE(names.count("_ZN2nn4time23StandardUserSystemClock14GetCurrentTimeEPNS0_9PosixTimeE"));
  EXPECT_TRUE(names.count("_ZN2nn2ro10LoadModuleEPNS0_6ModuleEPKvPvmib"));
  EXPECT_TRUE(names.count("_ZN2nn6socket9InetHtonsEt"));
  const std::regex signature(R"(^[^(]+\(.*\)( const)?( volatile)?( &{1,2})?$)");
  for (const std::string& name : names) {
    int status = -1;
    char* text = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    std::string demangled = status == 0 && text ? text : "";
    std::free(text);
    EXPECT_EQ(status, 0) << name << " does not demangle";
    EXPECT_TRUE(std::regex_match(demangled, signature)) << name << " -> " << demangled;
  }
}

}  // namespace
