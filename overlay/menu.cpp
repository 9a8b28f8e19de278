// The Quick Settings menu: not drawn yet; it shows no tab.
#include "overlay/menu.h"

namespace nx::overlay {

void draw_menu(MenuContext& context) { context.tab = -1; }

}  // namespace nx::overlay
