// What the program says when its data folder cannot be written or holds damaged files:
// one clear line, and the exit code the failure calls for, never a crash.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/gamelib/data/game_data.h"
#include "tests/gamelib/data/scene_full_shaders.h"
#include "tests/support/child.h"

using nx::test::ChildResult;
using nx::test::TempDir;
namespace fs = std::filesystem;

namespace {

// `orbel --play` on a fresh demo data folder, changed by `prepare` first; run through
// setpriv with `as_user` when that is given.
ChildResult run_demo(const TempDir& dir, const std::function<void(const std::string&)>& prepare,
                     std::vector<std::string> env = {}, std::vector<std::string> as_user = {}) {
  // The demo data is written fresh on every call, and `prepare` runs only after it, so a case can
  // damage, replace or lock files that already exist.
  nx::test::write_game_data(dir.path());
  if (prepare) prepare(dir.path());
  env.push_back("NX_DATA_ROOT=" + dir.path());
  // Each of these four names goes in with a leading '-' rather than as NAME=value.
  for (const char* name : {"NX_LOG", "NX_GAMELIB", "NX_DEMO_SCENARIO", "NX_TRACE"}) env.push_back(std::string("-") + name);
  if (as_user.empty()) return nx::test::run_child(NX_ORBEL_PATH, {"--play"}, env);
  // setpriv takes its own options first and then the command, so the program path and `--play` go
  // after the user options.
  as_user.insert(as_user.end(), {NX_ORBEL_PATH, "--play"});
  return nx::test::run_child("setpriv", as_user, env);
}

// Whether a file can really be created is tested by making one, because permission bits alone do
// not tell whether this process (for example root) is refused.
bool can_make_files_in(const std::string& dir) {
  std::string probe = dir + "/probe";
  bool made = static_cast<bool>(std::ofstream(probe));
  std::error_code ec;
  // The error_code overload keeps a failed removal, where nothing was made, from throwing.
  fs::remove(probe, ec);
  return made;
}

TEST(UnwritableData, LogFileThatCannotBeOpenedIsSaidAndTheRunGoesOn) {
  // A folder where nx.log must go: the open fails for root too.
  TempDir dir;
  // Opening a file fails on a directory by that name whatever the user's privileges, so this case
  // works for root as well.
  ChildResult r = run_demo(dir, [](const std::string& d) { fs::create_directory(d + "/nx.log"); });
  // Exit code 0 shows the failed log open does not end the run.
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("log: cannot open the log file " + dir / "nx.log" +
                       " (Is a directory): the log goes to standard error only\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("[guest] demo: done\n"), std::string::npos) << r.err;
  // The data folder itself stays writable here, so only the log-file line may appear.
  EXPECT_EQ(r.err.find("cannot write to the data folder"), std::string::npos) << r.err;
}

TEST(UnwritableData, DataFolderThatCannotBeWrittenIsSaidAndTheRunGoesOn) {
  // No write bits for anyone; the exec bits keep the folder enterable, so files in it can still be
  // read.
  constexpr fs::perms kReadOnly = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
  // Root writes through permissions: then the program runs as "nobody" (util-linux's
  // setpriv), which needs to reach the program and the folder.
  std::vector<std::string> as_user;
  {
    // A scratch folder shows whether this process is refused by a read-only folder; if it is not,
    // the run switches to uid and gid 65534.
    TempDir probe;
    fs::permissions(probe.path(), kReadOnly);
    bool refused = !can_make_files_in(probe.path());
    // Write access is given back so the probe's TempDir can remove its folder.
    fs::permissions(probe.path(), fs::perms::owner_all);
    if (!refused) {
      // `--clear-groups` drops the supplementary groups as well, so none of root's groups still
      // grants access.
      as_user = {"--reuid=65534", "--regid=65534", "--clear-groups"};
      std::vector<std::string> check = as_user;
      // `test -x` under the same setpriv options checks that the user can reach and run the
      // program; if it cannot, the test is skipped instead of failing for the wrong reason.
      check.insert(check.end(), {"test", "-x", NX_ORBEL_PATH});
      if (nx::test::run_child("setpriv", check).code != 0)
        GTEST_SKIP() << "root writes into read-only folders, and \"nobody\" cannot run " << NX_ORBEL_PATH;
    }
  }
  TempDir dir;
  ChildResult r = run_demo(dir, [&](const std::string& d) {
    // Every entry gets group and other read, and directories also get exec, so user 65534 can read
    // data written by the test's user; `perm_options::add` keeps the bits already set.
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(d))
      fs::permissions(e.path(), fs::perms::others_read | fs::perms::group_read |
                                    (e.is_directory() ? fs::perms::others_exec | fs::perms::group_exec : fs::perms::none),
                      fs::perm_options::add);
    // The data root loses all write bits only after the walk, and only the root folder is locked.
    fs::permissions(d, kReadOnly);
  }, {}, as_user);
  // Write access is restored before any check, so TempDir can still delete the folder even when an
  // expectation fails.
  fs::permissions(dir.path(), fs::perms::owner_all);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("log: cannot write to the data folder " + dir.path() +
                       " (Permission denied): nothing will be saved there\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("[guest] demo: done\n"), std::string::npos) << r.err;
  // With the folder locked, only the data-folder line is expected, not a separate log-file line.
  EXPECT_EQ(r.err.find("cannot open the log file"), std::string::npos) << r.err;
}

TEST(DemoCheck, WrongComputeResultsEndTheRunWithExitCode1) {
  // The results stage replaced by the counting stage: it runs, but writes other values.
  TempDir dir;
  ChildResult r = run_demo(dir, [](const std::string& d) {
    const std::string spirv = d + "/spirv/";
    // Copying the counting stage's SPIR-V over the results stage's file leaves a valid shader that
    // runs but writes different values, so the check in frame 1 fails.
    fs::copy_file(spirv + nx::test::scene_full_key(scene_full::kCount) + ".spv",
                  spirv + nx::test::scene_full_key(scene_full::kResults) + ".spv",
                  fs::copy_options::overwrite_existing);
  });
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("[guest] demo: compute check failed in frame 1\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("FATAL: svcBreak("), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("demo: compute check ok"), std::string::npos) << r.err;
}

// ---- A damaged game library ----

template <typename T>
T get(const std::string& b, size_t at) {
  // `v` starts zeroed, so a read that would pass the end returns 0 instead of reading out of
  // bounds; on an empty buffer, for example, e_phnum reads as 0.
  T v{};
  if (at + sizeof v <= b.size()) std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}

template <typename T>
void put(std::string& b, size_t at, T v) {
  // On failure the ASSERT returns from this void function and leaves `b` untouched.
  ASSERT_LE(at + sizeof v, b.size());
  std::memcpy(b.data() + at, &v, sizeof v);
}

// ELF64 layout: program headers at e_phoff (0x20), e_phnum (0x38) of them, 56 bytes each;
// p_type at +0, p_offset at +8, p_filesz at +0x20. Dynamic entries are 16 bytes.
constexpr uint32_t kLoad = 1, kDynamic = 2;
// DT_STRTAB, the dynamic tag whose value is the string table's address; kLoad and kDynamic are
// PT_LOAD and PT_DYNAMIC.
constexpr int64_t kStrtab = 5;

// Gives the file offset of the first program header whose p_type matches `type`.
size_t program_header(const std::string& b, uint32_t type) {
  uint64_t phoff = get<uint64_t>(b, 0x20);
  for (uint16_t i = 0; i < get<uint16_t>(b, 0x38); ++i)
    if (get<uint32_t>(b, phoff + i * 56) == type) return phoff + i * 56;
  // The failure is recorded, and 0 is returned so the caller's writes still land inside the
  // buffer.
  ADD_FAILURE() << "no program header of type " << type;
  return 0;
}

struct Damage {
  const char* name;
  std::function<void(std::string&)> apply;
  const char* said;  // what the fatal line gives as the reason
};

TEST(DamagedGameLibrary, IsRefusedWithAFatalLineNamingTheFile) {
  // Each case is a name, a change made to the library's bytes, and a piece of the fatal reason
  // that must appear.
  const Damage cases[] = {
      {"empty", [](std::string& b) { b.clear(); }, "it is too short for an ELF header (0 bytes)"},
      {"cut to 1000 bytes", [](std::string& b) { b.resize(1000); }, "lie past its end"},
      {"no magic", [](std::string& b) { std::memset(b.data(), 0, 4); }, "it is not an ELF file"},
      {"32-bit class", [](std::string& b) { b[4] = 1; }, "it is not a 64-bit ELF file (class 1)"},
      {"a segment past the end",
       [](std::string& b) {
         size_t load = program_header(b, kLoad);
         // p_filesz one byte larger than the whole file makes the first PT_LOAD segment reach past
         // the end.
         put<uint64_t>(b, load + 0x20, b.size() + 1);
       },
       "lies past its end"},
      {"program headers past the end", [](std::string& b) { put<uint64_t>(b, 0x20, b.size() - 8); },
       "its program headers"},
      {"string table outside the segments",
       [](std::string& b) {
         // p_offset of the PT_DYNAMIC segment is where its entries begin; the loop walks 16-byte
         // (d_tag, d_val) pairs until DT_NULL, or until `get` returns 0 past the end, and points
         // each DT_STRTAB at an address outside every segment.
         uint64_t at = get<uint64_t>(b, program_header(b, kDynamic) + 8);
         for (; get<int64_t>(b, at) != 0; at += 16)
           if (get<int64_t>(b, at) == kStrtab) put<uint64_t>(b, at + 8, 0x7fff00000000ull);
       },
       "its dynamic entry for the string table (0x7fff00000000"},
  };
  // Each case gets its own TempDir, so one case's damage never carries into the next.
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string lib = dir / "game/orbel_game.so";
    // The lambda ignores its argument because `lib` was already built from `dir`.
    ChildResult r = run_demo(dir, [&](const std::string&) {
      std::string bytes = nx::test::read_file(lib);
      c.apply(bytes);
      nx::test::write_file(lib, bytes);
    });
    EXPECT_EQ(r.code, 1) << r.err;
    // The fatal line must name the full path of the library.
    EXPECT_NE(r.err.find("FATAL: The game code library " + lib + " can't be used: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
  }
}

}  // namespace
