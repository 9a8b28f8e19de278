# SIGINT and SIGTERM sent to the program running the demo game.
target_link_libraries(${target} PRIVATE nx_test_gamedata)
target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/window/background.cpp)
add_dependencies(${target} orbel orbel_game)
nx_test_paths(${target} NX_ORBEL_PATH "$<TARGET_FILE:orbel>")
gtest_discover_tests(${target} DISCOVERY_TIMEOUT ${NX_DISCOVERY_TIMEOUT})
nx_whole_program()
