// Writes a data folder for the synthetic game: gamelib_gen <folder> [library]
#include <cstdio>
#include <exception>

#include "tests/gamelib/data/game_data.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <data folder> [orbel_game.so]\n", argv[0]);
    return 2;
  }
  try {
    if (argc > 2)
      nx::test::write_game_data(argv[1], argv[2]);
    else
      nx::test::write_game_data(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gamelib_gen: %s\n", e.what());
    return 1;
  }
  return 0;
}
