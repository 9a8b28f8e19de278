# System services: profile pictures are decoded and encoded with stb_image / stb_image_write.
find_package(PkgConfig REQUIRED)
pkg_check_modules(NX_STB REQUIRED IMPORTED_TARGET stb)
target_link_libraries(nx_core PUBLIC PkgConfig::NX_STB)
