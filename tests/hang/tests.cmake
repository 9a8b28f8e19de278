# The thread tests' guest helpers serve here too.
target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/threads/guest.cpp)
gtest_discover_tests(${target} DISCOVERY_TIMEOUT ${NX_DISCOVERY_TIMEOUT})
nx_whole_program()
