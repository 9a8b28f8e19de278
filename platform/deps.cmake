# The crash report walks the host stack with libunwind.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBUNWIND REQUIRED IMPORTED_TARGET libunwind)
target_link_libraries(nx_core PUBLIC PkgConfig::LIBUNWIND)
# The game window is an SDL2 window on X11; the Vulkan loader is opened at run time,
# so only its headers are needed here.
pkg_check_modules(NX_SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(NX_X11 REQUIRED IMPORTED_TARGET x11 xext)
pkg_check_modules(NX_VULKAN REQUIRED IMPORTED_TARGET vulkan)
# Window texts: SDL2_ttf, with the font found through fontconfig.
pkg_check_modules(NX_SDL2_TTF REQUIRED IMPORTED_TARGET SDL2_ttf)
pkg_check_modules(NX_FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
target_link_libraries(nx_core PUBLIC PkgConfig::NX_SDL2 PkgConfig::NX_X11 PkgConfig::NX_SDL2_TTF
                      PkgConfig::NX_FONTCONFIG)
target_include_directories(nx_core PUBLIC ${NX_VULKAN_INCLUDE_DIRS})
# The updater's downloads: libcurl is opened at the first download (platform/os/http_get.cpp),
# so only its headers are needed here.
find_package(CURL REQUIRED)
target_include_directories(nx_core PUBLIC ${CURL_INCLUDE_DIRS})
# The window fonts are taken into the object file whole; their digest in the command line
# makes a changed font rebuild it (a compiler cache does not see included binaries).
file(GLOB nx_window_fonts CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/os/panels/fonts/*.ttf)
set(nx_window_fonts_digest "")
foreach(f ${nx_window_fonts})
  file(SHA256 ${f} h)
  string(APPEND nx_window_fonts_digest ${h})
endforeach()
string(SHA256 nx_window_fonts_digest "${nx_window_fonts_digest}")
set_source_files_properties(${CMAKE_SOURCE_DIR}/platform/os/panels/window_fonts.cpp PROPERTIES
  COMPILE_DEFINITIONS "NX_WINDOW_FONT_DIR=\"${CMAKE_SOURCE_DIR}/platform/os/panels/fonts\";NX_WINDOW_FONTS_DIGEST=\"${nx_window_fonts_digest}\""
  OBJECT_DEPENDS "${nx_window_fonts}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${nx_window_fonts})
