# The crash report walks the host stack with libunwind.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBUNWIND REQUIRED IMPORTED_TARGET libunwind)
target_link_libraries(nx_core PUBLIC PkgConfig::LIBUNWIND)
# The game window is an SDL2 window on X11; the Vulkan loader is opened at run time,
# so only its headers are needed here.
pkg_check_modules(NX_SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(NX_X11 REQUIRED IMPORTED_TARGET x11)
pkg_check_modules(NX_VULKAN REQUIRED IMPORTED_TARGET vulkan)
# Window texts: SDL2_ttf, with the font found through fontconfig.
pkg_check_modules(NX_SDL2_TTF REQUIRED IMPORTED_TARGET SDL2_ttf)
pkg_check_modules(NX_FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
target_link_libraries(nx_core PUBLIC PkgConfig::NX_SDL2 PkgConfig::NX_X11 PkgConfig::NX_SDL2_TTF
                      PkgConfig::NX_FONTCONFIG)
target_include_directories(nx_core PUBLIC ${NX_VULKAN_INCLUDE_DIRS})
# The updater's downloads.
find_package(CURL REQUIRED)
target_link_libraries(nx_core PUBLIC CURL::libcurl)
