# Dear ImGui 1.86 (Debian's static libimgui with its Vulkan backend). The backend calls
# vk* directly, so the program also links the Vulkan loader: the same library the
# runtime opens by name.
find_package(PkgConfig REQUIRED)
pkg_check_modules(NX_IMGUI REQUIRED IMPORTED_TARGET imgui)
pkg_check_modules(NX_VULKAN_LIB REQUIRED IMPORTED_TARGET vulkan)
target_link_libraries(nx_core PUBLIC PkgConfig::NX_IMGUI PkgConfig::NX_VULKAN_LIB)
