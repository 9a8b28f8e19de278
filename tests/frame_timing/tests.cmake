# NX_FRAMETRACE is read once per process: each setting is an entry of its own.
set(nx_plain_tests "-FrameTraceOn.*:FrameTraceEmpty.*")
gtest_discover_tests(${target} DISCOVERY_TIMEOUT ${NX_DISCOVERY_TIMEOUT} TEST_FILTER "${nx_plain_tests}")
nx_whole_program(${nx_plain_tests})
add_test(NAME NX_FRAMETRACE_1.FrameTraceOn COMMAND ${target} --gtest_filter=FrameTraceOn.*)
set_tests_properties(NX_FRAMETRACE_1.FrameTraceOn PROPERTIES ENVIRONMENT NX_FRAMETRACE=1)
add_test(NAME NX_FRAMETRACE_empty.FrameTraceEmpty COMMAND ${target} --gtest_filter=FrameTraceEmpty.*)
set_tests_properties(NX_FRAMETRACE_empty.FrameTraceEmpty PROPERTIES ENVIRONMENT NX_FRAMETRACE=)
