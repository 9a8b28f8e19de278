gtest_discover_tests(${target} DISCOVERY_TIMEOUT ${NX_DISCOVERY_TIMEOUT})
nx_whole_program()
# The frame-callback switch is read once: dispatch with it on, as its own run.
add_test(NAME Dispatch.WithFrameCallbackTracing COMMAND ${target} --gtest_filter=Dispatch.*)
set_tests_properties(Dispatch.WithFrameCallbackTracing PROPERTIES ENVIRONMENT "NX_TRACE_FRAME_CALLBACKS=1")
