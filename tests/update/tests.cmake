# OpenSSL's libcrypto is only the oracle the updater's own digest and signature code is
# checked against.
find_package(OpenSSL REQUIRED)
target_link_libraries(${target} PRIVATE OpenSSL::Crypto)
# The updater's tests start the program and serve it releases: a loaded machine takes
# minutes over the whole program's run.
set(nx_test_timeout 600)
# The install killed at each of its steps starts the launcher several hundred times (about
# 25 processor seconds alone): an entry of its own with a limit for a loaded machine (with
# a launcher that linked the whole runtime it took 800 s beside seven other builds and test
# runs), and not part of the whole program's run. Its cost puts it first when CTest has no
# times of its own yet (a fresh clone): last, it ran alone for minutes after every other
# plain test had ended.
set(nx_road_kills "Road.KilledAtEveryStepTheNextStartHasOneReleaseOrTheOther")
gtest_discover_tests(${target} DISCOVERY_TIMEOUT ${NX_DISCOVERY_TIMEOUT} TEST_FILTER "-${nx_road_kills}")
nx_whole_program("-${nx_road_kills}")
add_test(NAME ${nx_road_kills} COMMAND ${target} --gtest_filter=${nx_road_kills})
set_tests_properties(${nx_road_kills} PROPERTIES TIMEOUT 1800 COST 600)
# The launcher the end-to-end install runs, copied into a program folder. It takes from
# the runtime only the objects the updater reaches (a thin archive of them, so nothing is
# copied), with the game's parts cut off (child/update_driver_cuts.cpp), and maps only the
# libraries those use: linked whole it was 8.7 MB over 67 libraries, and each of the kill
# test's thousand starts spent most of its time mapping them, each install moving, hashing
# and unpacking two copies of it. A cut object pulled in again by a new reference links
# (the cuts come first and win), only larger.
add_library(nx_core_parts STATIC $<TARGET_OBJECTS:nx_core>)
set_target_properties(nx_core_parts PROPERTIES STATIC_LIBRARY_OPTIONS "--thin")
get_target_property(nx_core_libraries nx_core INTERFACE_LINK_LIBRARIES)
target_link_libraries(nx_core_parts PUBLIC ${nx_core_libraries})
# The runtime's own dlopen of the AddressSanitizer build is named here: nothing pulls it
# from the archive, and the C library's would win.
add_executable(nx_update_driver ${CMAKE_CURRENT_SOURCE_DIR}/child/update_driver.cpp
                                ${CMAKE_CURRENT_SOURCE_DIR}/child/update_driver_cuts.cpp
                                ${CMAKE_SOURCE_DIR}/platform/os/library_asan.cpp)
target_include_directories(nx_update_driver PRIVATE $<TARGET_PROPERTY:nx_core,INTERFACE_INCLUDE_DIRECTORIES>)
target_link_libraries(nx_update_driver PRIVATE nx_core_parts)
# Small: each install moves it around.
target_link_options(nx_update_driver PRIVATE -s LINKER:--as-needed LINKER:--allow-multiple-definition)
add_dependencies(${target} nx_update_driver)
nx_test_paths(${target} NX_UPDATE_DRIVER_PATH "$<TARGET_FILE:nx_update_driver>")
# Kills that launcher at a chosen rename or fsync (LD_PRELOAD).
add_library(nx_kill_preload SHARED ${CMAKE_CURRENT_SOURCE_DIR}/child/kill_preload.cpp)
target_link_libraries(nx_kill_preload PRIVATE dl)
add_dependencies(${target} nx_kill_preload)
nx_test_paths(${target} NX_KILL_PRELOAD_PATH "$<TARGET_FILE:nx_kill_preload>")
# The program itself, for what its start maps.
add_dependencies(${target} orbel)
nx_test_paths(${target} NX_ORBEL_PATH "$<TARGET_FILE:orbel>")
