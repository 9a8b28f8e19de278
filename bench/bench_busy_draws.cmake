# The busy scene's replay against plain Vulkan recording the same draws.
target_link_libraries(bench_busy_draws PRIVATE nx_test_gamedata nx_test_support)
