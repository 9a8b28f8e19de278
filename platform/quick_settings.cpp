// The Quick Settings window until it draws: it never opens.
#include "platform/quick_settings.h"

namespace nx::plat {

void pc_menu_init(void*, const PcMenuState&, void (*)(const PcMenuState&, bool)) {}
void pc_menu_toggle() {}
bool pc_menu_open() { return false; }
void pc_menu_sync(const PcMenuState&) {}
void pc_menu_capture_controller_button(int) {}

}  // namespace nx::plat
