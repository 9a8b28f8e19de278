# The hooks are measured against the replay of the synthetic game's draw scene.
target_link_libraries(bench_uw_hooks PRIVATE nx_test_gamedata nx_test_support)
