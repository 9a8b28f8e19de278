# The overlay's state and its Dear ImGui frame without a device; the switch that turns
# it off is read once, so its run is an entry of its own.
add_test(NAME overlay_state COMMAND ${target} --gtest_filter=OverlayState.*)
add_test(NAME overlay_frame COMMAND ${target} --gtest_filter=OverlayRows.*:OverlayFrame.*:OverlayFonts.*:OverlayMenu*:OutsideText.*)
set_tests_properties(overlay_frame PROPERTIES ENVIRONMENT "NX_IMGUI_MENU=1")
set_tests_properties(overlay_state PROPERTIES ENVIRONMENT "NX_IMGUI_MENU=1")
add_test(NAME overlay_disabled COMMAND ${target} --gtest_filter=OverlayDisabled.*)
set_tests_properties(overlay_disabled PROPERTIES ENVIRONMENT "NX_IMGUI_MENU=0")
# The metrics figures from a present history of their own: the ring is the process's.
add_test(NAME overlay_metrics COMMAND ${target} --gtest_filter=OverlayMetrics.*)
# The atlas as the presenter builds it, from its first frame: a process of its own.
add_test(NAME overlay_fonts_on_demand COMMAND ${target} --gtest_filter=OverlayFontsOnDemand.*)
set_tests_properties(overlay_fonts_on_demand PROPERTIES ENVIRONMENT "NX_IMGUI_MENU=1")
# Quick Settings read back for every language and every row: long sweeps through the
# menu, each an entry of its own so that they run beside the others.
add_test(NAME overlay_menu_languages COMMAND ${target} --gtest_filter=QuickSettingsLanguages.*)
add_test(NAME overlay_menu_file COMMAND ${target} --gtest_filter=QuickSettingsFile.*)
set_tests_properties(overlay_menu_languages overlay_menu_file PROPERTIES ENVIRONMENT "NX_IMGUI_MENU=1")
