# OpenSSL's libcrypto is only the oracle the updater's own digest and signature code is
# checked against.
find_package(OpenSSL REQUIRED)
target_link_libraries(${target} PRIVATE OpenSSL::Crypto)
gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60)
# The launcher the end-to-end install runs, copied into a program folder.
add_executable(nx_update_driver ${CMAKE_CURRENT_SOURCE_DIR}/child/update_driver.cpp)
target_link_libraries(nx_update_driver PRIVATE nx_core)
add_dependencies(${target} nx_update_driver)
target_compile_definitions(${target} PRIVATE NX_UPDATE_DRIVER_PATH="$<TARGET_FILE:nx_update_driver>")
