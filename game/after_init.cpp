// The supported game needs nothing between its initialisers and its nnMain yet.
#include "game/after_init.h"

namespace nx::game {

void after_init() {}

}  // namespace nx::game
