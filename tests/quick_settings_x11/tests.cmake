# The window with its real events: keyboard focus is the whole display's, so it runs on
# an X server of its own, with the overlay off.
target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/input/virtual_pad.cpp
                                 ${CMAKE_SOURCE_DIR}/tests/support/end_at_once.cpp)
add_test(NAME quick_settings_x11
         COMMAND ${CMAKE_SOURCE_DIR}/tests/support/own_display.sh $<TARGET_FILE:${target}>
                 --gtest_filter=QuickSettingsX11.*)
set_tests_properties(quick_settings_x11 PROPERTIES ENVIRONMENT "NX_IMGUI_MENU=0"
                     SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
add_test(NAME quick_settings_x11_overlay
         COMMAND ${CMAKE_SOURCE_DIR}/tests/support/own_display.sh $<TARGET_FILE:${target}>
                 --gtest_filter=QuickSettingsX11Overlay.*)
set_tests_properties(quick_settings_x11_overlay PROPERTIES ENVIRONMENT "NX_IMGUI_MENU=1"
                     SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
