# The launcher's state, "launcher.ini", mods and inspections; the status check binds the
# synthetic game library and the faulty one.
target_link_libraries(${target} PRIVATE nx_test_gamedata)
add_executable(nx_launcher_state_driver ${CMAKE_CURRENT_SOURCE_DIR}/child/launcher_state_driver.cpp)
target_link_libraries(nx_launcher_state_driver PRIVATE nx_core)
add_dependencies(${target} orbel_game bad_gamelib nx_launcher_state_driver)
nx_test_paths(${target} NX_BAD_GAMELIB_PATH "$<TARGET_FILE:bad_gamelib>"
              NX_STATE_DRIVER_PATH "$<TARGET_FILE:nx_launcher_state_driver>")
gtest_discover_tests(${target} DISCOVERY_TIMEOUT ${NX_DISCOVERY_TIMEOUT})
nx_whole_program()
