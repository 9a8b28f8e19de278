// The test data folder: extracted content, mods and saves, built once per process.
#pragma once
#include <initializer_list>
#include <string>
#include <vector>

#include "runtime/cpu.h"

namespace nx::fstest {

// Builds the tree on first use and points the data folder and log at it.
const std::string& root();
std::string log_text();
// The host folder behind "save:": the selected profile's save folder.
std::string save_dir();
std::string read(const std::string& path);

// Runs a replaced function with the given arguments in x0 upwards; returns x0.
u64 call(HostFn fn, std::initializer_list<u64> args);
inline u64 ptr(const void* p) { return reinterpret_cast<u64>(p); }

// Mounts "rom" and "save" the way the game does.
void mount_rom_and_save();

// Opens a guest file; returns the handle or 0.
u64 open(const std::string& guest, int mode = 1);
// The whole content of a guest file read through ReadFile with an out count.
std::string content(const std::string& guest);

// Every file under a host folder with its content, for "nothing changed" checks.
std::vector<std::string> snapshot(const std::string& folder);

}  // namespace nx::fstest
