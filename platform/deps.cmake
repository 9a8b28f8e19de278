# The crash report walks the host stack with libunwind.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBUNWIND REQUIRED IMPORTED_TARGET libunwind)
target_link_libraries(nx_core PUBLIC PkgConfig::LIBUNWIND)
