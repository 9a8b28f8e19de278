# The camera rewrite runs over the synthetic game's guest memory.
target_link_libraries(bench_uw_cameras PRIVATE nx_test_gamedata nx_test_support)
add_dependencies(bench_uw_cameras orbel_game)
