// "pc-settings.ini": reading, writing and applying.
#include "platform/pc_settings.h"

namespace nx::plat {

bool parse_pc_settings_file(const std::filesystem::path&, PcMenuState&) { return false; }
bool save_pc_settings() { return false; }
void apply_loaded_pc_settings(const PcMenuState&) {}
void apply_pc_menu(const PcMenuState& s, bool) { g_pc_settings.set(s); }
void reload_pc_settings() {}
void overlay_apply(const nx::overlay::Settings&, bool) {}

}  // namespace nx::plat
