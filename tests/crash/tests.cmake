# A child with its own malloc in front of the C library's: the crash report must not
# allocate while the allocator is taken.
add_executable(nx_heap_child ${CMAKE_SOURCE_DIR}/tests/child/heap_child.cpp)
target_link_libraries(nx_heap_child PRIVATE nx_core)
add_dependencies(${target} nx_heap_child)
nx_test_paths(${target} NX_HEAP_CHILD_PATH "$<TARGET_FILE:nx_heap_child>")
gtest_discover_tests(${target} DISCOVERY_TIMEOUT ${NX_DISCOVERY_TIMEOUT})
nx_whole_program()
