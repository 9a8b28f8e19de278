// The event rules over a set of content names, for the file hook and its tests.
#pragma once
#include <string>

namespace nx::game {
struct ContentNames;
}

namespace nx::play {

// One successful guest file open seen by the rules; g_lock held.
void file_event(const game::ContentNames& names, const std::string& path);

}  // namespace nx::play
