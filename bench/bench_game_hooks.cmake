# The hook runs over the synthetic game's frame-step page.
target_link_libraries(bench_game_hooks PRIVATE nx_test_gamedata nx_test_support)
