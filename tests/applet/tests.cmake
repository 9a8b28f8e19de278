# Every test in its own process with the default environment; then the switches that are
# read once per process, each in an entry of its own.
gtest_discover_tests(${target} DISCOVERY_TIMEOUT ${NX_DISCOVERY_TIMEOUT})
nx_whole_program()
add_test(NAME applet_handheld COMMAND ${target} --gtest_filter=Applet.OperationAndPerformanceMode)
set_tests_properties(applet_handheld PROPERTIES ENVIRONMENT "NX_HANDHELD=0")
add_test(NAME applet_wide_guest_resolution COMMAND ${target} --gtest_filter=Applet.WideGuestResolution)
set_tests_properties(applet_wide_guest_resolution PROPERTIES ENVIRONMENT "NX_ORBEL_WIDE_GUEST_RES=1")
add_test(NAME applet_display_version_too_long COMMAND ${target} --gtest_filter=Applet.DisplayVersion)
set_tests_properties(applet_display_version_too_long PROPERTIES ENVIRONMENT
  "APPLET_TEST_BUILD_RECORD=version 0123456789abcdef;APPLET_TEST_DISPLAY_VERSION=1.0.0")
add_test(NAME applet_display_version_missing COMMAND ${target} --gtest_filter=Applet.DisplayVersion)
set_tests_properties(applet_display_version_missing PROPERTIES ENVIRONMENT
  "APPLET_TEST_BUILD_RECORD=none;APPLET_TEST_DISPLAY_VERSION=1.0.0")
