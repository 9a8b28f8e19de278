# The end-to-end test runs a guest function of the synthetic game library.
target_link_libraries(${target} PRIVATE nx_test_gamedata)
add_dependencies(${target} orbel_game)
gtest_discover_tests(${target} DISCOVERY_TIMEOUT ${NX_DISCOVERY_TIMEOUT})
nx_whole_program()
