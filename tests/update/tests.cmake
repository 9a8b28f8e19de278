# OpenSSL's libcrypto is only the oracle the updater's own digest and signature code is
# checked against.
find_package(OpenSSL REQUIRED)
target_link_libraries(${target} PRIVATE OpenSSL::Crypto)
gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60)
nx_whole_program()
# The launcher the end-to-end install runs, copied into a program folder.
add_executable(nx_update_driver ${CMAKE_CURRENT_SOURCE_DIR}/child/update_driver.cpp)
target_link_libraries(nx_update_driver PRIVATE nx_core)
target_link_options(nx_update_driver PRIVATE -s)  # small: each install moves it around
add_dependencies(${target} nx_update_driver)
target_compile_definitions(${target} PRIVATE NX_UPDATE_DRIVER_PATH="$<TARGET_FILE:nx_update_driver>")
# Kills that launcher at a chosen rename or fsync (LD_PRELOAD).
add_library(nx_kill_preload SHARED ${CMAKE_CURRENT_SOURCE_DIR}/child/kill_preload.cpp)
target_link_libraries(nx_kill_preload PRIVATE dl)
add_dependencies(${target} nx_kill_preload)
target_compile_definitions(${target} PRIVATE NX_KILL_PRELOAD_PATH="$<TARGET_FILE:nx_kill_preload>")
