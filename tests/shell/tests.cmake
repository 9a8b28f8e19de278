# The touch-control switch is read once: its variants run as entries of their own.
gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_FILTER "-TouchDemo.*")
add_test(NAME shell_touch_demo COMMAND ${target} --gtest_filter=TouchDemo.*)
set_tests_properties(shell_touch_demo PROPERTIES ENVIRONMENT "NX_OVERLAY_DEMO=1")
