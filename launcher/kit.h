// The game-build kit: the folder "game-build" beside the program with its setup script,
// its own interpreter and the id of its release.
#pragma once
#include <string>

namespace nx::launcher {

struct Kit {
  std::string python;  // the interpreter: a full path, or a command looked up on PATH
  std::string script;  // full path of the setup script; empty: no kit
  std::string kit_id;  // the first line of "kit-id.txt"; empty when missing
};

// Locates the kit; NX_SETUP_SCRIPT and NX_SETUP_PYTHON, read at every call, replace the
// script and the interpreter. Never fails.
Kit find_kit();

}  // namespace nx::launcher
