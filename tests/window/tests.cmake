# Every test in its own process (the window lives until the process ends); the
# switches read once get entries of their own.
# Vulkan runs on Mesa's CPU device with a runtime folder of the tests' own.
set(window_xdg ${CMAKE_CURRENT_BINARY_DIR}/window-xdg)
file(MAKE_DIRECTORY ${window_xdg})
file(CHMOD ${window_xdg} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT
  "VK_DRIVER_FILES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json;XDG_RUNTIME_DIR=${window_xdg}")
add_test(NAME window_headless COMMAND ${target} --gtest_filter=WindowSwitch.HeadlessKeepsTheWindowHidden)
set_tests_properties(window_headless PROPERTIES ENVIRONMENT "NX_HEADLESS=1;NX_FULLSCREEN=1")
foreach(value 0 1)
  add_test(NAME window_fullscreen_${value} COMMAND ${target} --gtest_filter=WindowSwitch.FullscreenSwitchStartsFullScreen)
  set_tests_properties(window_fullscreen_${value} PROPERTIES ENVIRONMENT "NX_FULLSCREEN=${value}")
endforeach()
add_test(NAME window_no_display COMMAND ${target} --gtest_filter=WindowSwitch.NoDisplayReportsReadyWithNone)
set_tests_properties(window_no_display PROPERTIES ENVIRONMENT "DISPLAY=:1999")
