// What the command line answers by itself, before anything starts: the help text, and
// arguments the program does not know.
#include <cstdio>
#include <filesystem>
#include <string>

#include "launcher/launcher_start.h"
#include "platform/os/plat.h"

namespace nx::launcher {

// Where the build's README lies (the build names it, launcher/deps.cmake).
extern const char kReadmePath[];

namespace {

constexpr const char* kReadme = kReadmePath;

void print_help(const std::string& name) {
  // The arguments fill the program name, the current data root, and the optional " (path)" around
  // the README path.
  std::printf(
      "Usage: %s [--play | --config]\n"
      "\n"
      "Tessarine runs one console game's recompiled code; until a game is set up, its own\n"
      "small demo game. The same program answers to two names:\n"
      "  orbel-launcher   shows the launcher (Play, Game files, Settings, Mods, Updates);\n"
      "                   Play starts orbel --play beside it\n"
      "  orbel            starts the game at once, and refuses a data folder that is not\n"
      "                   set up\n"
      "\n"
      "  --play     starts the game without the launcher, under either name\n"
      "  --config   shows the launcher in configuration mode, also as orbel (--play wins)\n"
      "  --help     prints this text\n"
      "\n"
      "The data folder (the game, settings, saves, mods and the log nx.log) is the one\n"
      "chosen in the launcher, else NX_DATA_ROOT, else the folder named by the first line\n"
      "of data/data_root.txt beside the program, else data/ beside the program.\n"
      "Here: %s\n"
      "\n"
      "Keys, switches and more: README.md at the top of the source tree%s%s%s.\n",
      name.c_str(), plat::data_root().c_str(), *kReadme ? " (" : "", kReadme, *kReadme ? ")" : "");
}

}  // namespace

// Returns 0 after printing help, 2 for an unknown argument, and -1 when the caller should go on
// and start. Help is looked for in a full first pass, so "--bogus --help" still prints help.
int command_line(const std::vector<std::string>& args, const std::string& exe) {
  std::string name = std::filesystem::path(exe).filename().string();
  // A path ending in a separator has an empty filename, and the fallback name keeps the messages
  // readable.
  if (name.empty()) name = "orbel";
  for (const std::string& a : args)
    if (a == "--help" || a == "-h") {
      print_help(name);
      // Flushed here so the help text is out before the caller acts on the 0.
      std::fflush(stdout);
      return 0;
    }
  for (const std::string& a : args)
    if (a != "--play" && a != "--config") {
      std::fprintf(stderr, "%s: unknown argument \"%s\" (%s --help lists the arguments)\n", name.c_str(), a.c_str(),
                   name.c_str());
      return 2;
    }
  // -1 means the command line answered nothing by itself.
  return -1;
}

}  // namespace nx::launcher
