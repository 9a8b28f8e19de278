# The bind benchmark runs the synthetic game's own NVN driver, as the NVN tests do.
target_sources(bench_nvn_cmd_bind PRIVATE ${CMAKE_SOURCE_DIR}/tests/nvn_front/nvn_guest_fixture.cpp)
target_link_libraries(bench_nvn_cmd_bind PRIVATE nx_test_gamedata nx_test_support GTest::gtest)
add_dependencies(bench_nvn_cmd_bind orbel orbel_game)
