# The draw benchmarks replay the synthetic game's draw scene and record it again
# through the tests' plain-Vulkan reference recorder.
target_sources(bench_draws PRIVATE ${CMAKE_SOURCE_DIR}/tests/replay/reference_scene.cpp)
target_link_libraries(bench_draws PRIVATE nx_test_gamedata nx_test_support)
