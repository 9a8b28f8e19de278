# The touch-control switch is read once: its variants run as entries of their own.
set(nx_plain_tests "-TouchDemo.*")
gtest_discover_tests(${target} DISCOVERY_TIMEOUT ${NX_DISCOVERY_TIMEOUT} TEST_FILTER "${nx_plain_tests}")
nx_whole_program(${nx_plain_tests})
add_test(NAME shell_touch_demo COMMAND ${target} --gtest_filter=TouchDemo.*)
set_tests_properties(shell_touch_demo PROPERTIES ENVIRONMENT "NX_OVERLAY_DEMO=1")
