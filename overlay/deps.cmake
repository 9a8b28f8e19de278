# Dear ImGui 1.86 (Debian's static libimgui with its Vulkan backend). The backend calls
# vk* directly, so the program also links the Vulkan loader: the same library the
# runtime opens by name.
find_package(PkgConfig REQUIRED)
pkg_check_modules(NX_IMGUI REQUIRED IMPORTED_TARGET imgui)
pkg_check_modules(NX_VULKAN_LIB REQUIRED IMPORTED_TARGET vulkan)
target_link_libraries(nx_core PUBLIC PkgConfig::NX_IMGUI PkgConfig::NX_VULKAN_LIB)
# The overlay's fonts are taken into the object file whole; their digest in the command
# line makes a changed font rebuild it (a compiler cache does not see included binaries).
file(GLOB nx_overlay_fonts CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/overlay/fonts/*.ttf)
set(nx_overlay_fonts_digest "")
foreach(f ${nx_overlay_fonts})
  file(SHA256 ${f} h)
  string(APPEND nx_overlay_fonts_digest ${h})
endforeach()
string(SHA256 nx_overlay_fonts_digest "${nx_overlay_fonts_digest}")
set_source_files_properties(${CMAKE_SOURCE_DIR}/overlay/overlay_font_data.cpp PROPERTIES
  COMPILE_DEFINITIONS "NX_OVERLAY_FONT_DIR=\"${CMAKE_SOURCE_DIR}/overlay/fonts\";NX_OVERLAY_FONTS_DIGEST=\"${nx_overlay_fonts_digest}\""
  OBJECT_DEPENDS "${nx_overlay_fonts}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${nx_overlay_fonts})
