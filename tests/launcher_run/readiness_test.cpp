// One table of data-folder states, each run through both starts of the game (one CTest
// entry a state, tests.cmake): the launcher's Play, and the game executable "orbel"
// started by its name and with "--play". Both refuse a state or both accept it; the
// launcher shows the readiness status's message and the game's box says the same, or
// names a data folder that is no folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/gamelib/data/game_data.h"
#include "tests/launcher_run/program_copy.h"
#include "tests/support/child.h"
#include "tests/support/vk_validation.h"

namespace nx::test {
namespace {

namespace fs = std::filesystem;

// Where a state is made: the program's folder (its kit, a game library beside it) and
// the data folder the starts are given, which a state may point elsewhere.
struct Place {
  std::string program, data;
};

// The setup's kit beside the program, with its id.
void kit(const Place& p, const char* id) {
  fs::create_directories(p.program + "/game-build");
  write_file(p.program + "/game-build/setup_game.py", "");
  write_file(p.program + "/game-build/kit-id.txt", std::string(id) + "\n");
}

// A finished setup by kit A, with the library that no longer binds.
void built_by_a_with_bad_library(Place& p) {
  write_game_data(p.data);
  fs::copy_file(NX_BAD_GAMELIB_PATH, p.data + "/game/orbel_game.so", fs::copy_options::overwrite_existing);
  write_file(p.data + "/game/build-id.txt", "version 1.2.1\nkit A\n");
}

void without(Place& p, const char* part) {
  write_game_data(p.data);
  ASSERT_TRUE(fs::remove_all(p.data + "/" + part) > 0) << part;
}

struct ReadyState {
  const char* name;
  void (*make)(Place&);
  // The readiness status's message, empty when the state is ready to play.
  const char* message;
  // What the game executable says of a data folder that is no folder, in place of the
  // status's message; null for a folder.
  const char* not_a_folder;
};

constexpr char kNotSetUp[] = "The game files aren't set up yet.";
constexpr char kNoGameCode[] = "The game code isn't built yet.";
constexpr char kNoBind[] = "The game code library was built for another ABI version of Tessarine.";

// Each row begins a line with its name: tests.cmake makes an entry of each.
const ReadyState kStates[] = {
    {"ready", [](Place& p) { write_game_data(p.data); }, "", nullptr},
    {"missing", [](Place& p) { p.data += "/typo"; }, kNotSetUp, "does not exist"},
    {"a_file",
     [](Place& p) {
       p.data += "/file";
       write_file(p.data, "");
     },
     kNotSetUp, "is not a folder"},
    {"empty", [](Place&) {}, kNoGameCode, nullptr},
    {"no_game_library", [](Place& p) { without(p, "game/orbel_game.so"); }, kNoGameCode, nullptr},
    {"game_library_beside_the_program",
     [](Place& p) {
       without(p, "game/orbel_game.so");
       fs::copy_file(game_lib_build_path(), p.program + "/orbel_game.so");
     },
     "", nullptr},
    {"no_module_image", [](Place& p) { without(p, "analysis/sdk.bin"); }, "The game's executable isn't read yet.",
     nullptr},
    {"no_translated_shaders", [](Place& p) { without(p, "spirv/results.tsv"); }, "The shaders aren't translated yet.",
     nullptr},
    {"no_shader_catalog", [](Place& p) { without(p, "shader_programs.bin"); }, "The shaders aren't translated yet.",
     nullptr},
    {"no_extracted_romfs", [](Place& p) { without(p, "extract/romfs/Shader"); }, "The game's files aren't set up yet.",
     nullptr},
    // Built by the kit that is installed: no probe.
    {"same_kit",
     [](Place& p) {
       write_game_data(p.data);
       write_file(p.data + "/game/build-id.txt", "version 1.2.1\nkit A\n");
       kit(p, "A");
     },
     "", nullptr},
    {"other_kit_library_binds",
     [](Place& p) {
       write_game_data(p.data);
       write_file(p.data + "/game/build-id.txt", "version 1.2.1\nkit A\n");
       kit(p, "B");
     },
     "", nullptr},
    {"rebuild_needed",
     [](Place& p) {
       built_by_a_with_bad_library(p);
       kit(p, "B");
     },
     kNoBind, nullptr},
    // The library in use is the one beside the program, not the data folder's.
    {"rebuild_needed_but_library_beside_the_program",
     [](Place& p) {
       built_by_a_with_bad_library(p);
       kit(p, "B");
       fs::copy_file(game_lib_build_path(), p.program + "/orbel_game.so");
     },
     "", nullptr},
};

const ReadyState* state_named(const std::string& name) {
  for (const ReadyState& s : kStates)
    if (name == s.name) return &s;
  return nullptr;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A start of the program under `name` with `args` on a fresh copy of the state, after a
// setup when `setup_first`; `root` is the data folder it was given, `folder_after`
// whether that is a folder after the run.
ChildResult start(const ReadyState& state, const std::string& name, const std::vector<std::string>& args,
                  std::vector<std::string> env, bool setup_first, std::string& root, bool& folder_after) {
  TempDir program, data;
  Place place{program.path(), data.path()};
  state.make(place);
  root = place.data;
  const std::vector<std::string> base = {"NX_DATA_ROOT=" + root, "NX_TEST_GAMELIB_FAULT=layout", "-NX_LOG",
                                         "-NX_GAMELIB", "-NX_DEMO_SCENARIO", "-NX_SETUP_SCRIPT", "-NX_HEADLESS",
                                         "-NX_NO_LAUNCHER", "-NX_LAUNCHER_SETUP"};
  env.insert(env.begin(), base.begin(), base.end());
  // A setup that ends well at once, leaving the folder as it was: "true" in place of the
  // kit's interpreter, which on a loaded machine started too slowly for the page tour.
  if (setup_first)
    env.insert(env.end(), {"NX_LAUNCHER_SETUP=1", "NX_SETUP_SCRIPT=" + place.program + "/setup_game.py",
                           "NX_SETUP_PYTHON=true"});
  ChildResult r = run_child(place_program(place.program, name), args, env);
  std::error_code ec;
  folder_after = fs::is_directory(root, ec);
  return r;
}

TEST(LauncherReadiness, PlayAndTheGameExecutableGiveOneVerdict) {
  const char* name = std::getenv("READY_STATE");
  ASSERT_NE(name, nullptr) << "READY_STATE is not set (tests.cmake gives it)";
  const ReadyState* state = state_named(name);
  ASSERT_NE(state, nullptr) << name;
  const bool ready = *state->message == '\0';
  std::string root;
  bool folder_after = false;

  // The launcher, under a name of its own: Play boots the game in its process, so only
  // the launcher's verdict stands between Play and the game. Plus (Play) twice; the page
  // tour then ends a launcher that stayed. On a folder that is not ready the Play row and
  // Plus are off, so a setup that ends well at once asks for Play first, as it does
  // after any setup: the check before the hand-over refuses it. The log goes to standard
  // error (and to the data folder when there is one).
  {
    SCOPED_TRACE("the launcher's Play");
    const std::vector<std::string> env = {"NX_LAUNCHER_TOUR=20", "NX_TEST_PAD=40:start:2;60:start:2"};
    const ChildResult r = start(*state, "tessarine-copy", {}, env, !ready, root, folder_after);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(has(r.err, std::string("launcher: shown (setup; ") + (ready ? "ready" : state->message) + "; kit "))
        << r.err;
    EXPECT_EQ(has(r.err, "launcher: setup finished (exit 0)"), !ready) << r.err;
    EXPECT_EQ(has(r.err, "launcher: play ("), ready) << r.err;
    EXPECT_EQ(has(r.err, "entering nnMain"), ready) << r.err;
  }

  // The game executable, by its name and with "--play". A refusal's box is logged; without
  // a display it waits for no one.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"--play"}}) {
    SCOPED_TRACE(args.empty() ? "orbel" : "orbel --play");
    const std::vector<std::string> env = ready ? std::vector<std::string>{} : std::vector<std::string>{"-DISPLAY"};
    const ChildResult r = start(*state, "orbel", args, env, false, root, folder_after);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    EXPECT_FALSE(has(r.err, "launcher: shown (")) << r.err;
    if (ready) {
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_FALSE(has(r.err, "game: cannot start")) << r.err;
      EXPECT_TRUE(has(r.err, "entering nnMain")) << r.err;
      continue;
    }
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_FALSE(has(r.err, "entering nnMain")) << r.err;
    const std::string box = "message box: Tessarine - Game setup required: ";
    if (state->not_a_folder) {
      const std::string folder = root + " (named by NX_DATA_ROOT) " + state->not_a_folder;
      EXPECT_TRUE(has(r.err, "game: cannot start: the data folder " + folder + "\n")) << r.err;
      EXPECT_TRUE(has(r.err, box + "The data folder " + folder +
                                 ".\n\nCheck its name, or open orbel-launcher, select your game files and complete "
                                 "Set up game files.\n"))
          << r.err;
      EXPECT_FALSE(folder_after) << "the data folder was made";
    } else {
      EXPECT_TRUE(has(r.err, std::string("game: cannot start: ") + state->message + " (data folder " + root +
                                 ", named by NX_DATA_ROOT)\n"))
          << r.err;
      EXPECT_TRUE(has(r.err, box + state->message + "\n\nData folder: " + root +
                                 " (named by NX_DATA_ROOT)\n\nOpen orbel-launcher, select your game files and "
                                 "complete Set up game files.\n"))
          << r.err;
    }
  }
  EXPECT_EQ(validation_errors(), "");
}

}  // namespace
}  // namespace nx::test
