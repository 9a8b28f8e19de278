# The program's own window on the demo game.
target_link_libraries(${target} PRIVATE nx_test_gamedata)
# A failing picture check writes its PNG through zlib.
find_package(ZLIB REQUIRED)
target_link_libraries(${target} PRIVATE ZLIB::ZLIB)
add_dependencies(${target} orbel orbel_game)
nx_test_paths(${target} NX_ORBEL_PATH "$<TARGET_FILE:orbel>")
# Every test in its own process (the window lives until the process ends); the
# switches read once get entries of their own.
# Keys sent with xdotool go to the focused window: a window another test shows meanwhile
# takes the focus, so the key tests run with nothing beside them.
set(nx_key_tests DemoWindow.FullScreenKeysWriteTheSettingsAndCloseEndsWithZero
                 Window.FullScreenKeysSwitchToTheDisplayBoundsAndBack)
list(JOIN nx_key_tests ":" nx_key_filter)
gtest_discover_tests(${target} DISCOVERY_TIMEOUT ${NX_DISCOVERY_TIMEOUT} TEST_FILTER "-${nx_key_filter}:DemoFrames.*:DemoHorPlus.*:DemoMenu.*")
# The same tests all in one process, but the one that needs no window yet, on an X server
# of its own: the window it keeps would cover the splash's read-back and take the focus.
add_test(NAME ${target}.whole
         COMMAND ${CMAKE_SOURCE_DIR}/tests/support/own_display.sh $<TARGET_FILE:${target}>
                 --gtest_filter=-${nx_key_filter}:DemoFrames.*:DemoHorPlus.*:DemoMenu.*:Window.SizeBeforeTheWindowExists)
foreach(name ${nx_key_tests})
  add_test(NAME ${name} COMMAND ${target} --gtest_filter=${name})
  set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endforeach()
add_test(NAME window_headless COMMAND ${target} --gtest_filter=WindowSwitch.HeadlessKeepsTheWindowHidden)
set_tests_properties(window_headless PROPERTIES ENVIRONMENT "NX_HEADLESS=1;NX_FULLSCREEN=1")
foreach(value 0 1)
  add_test(NAME window_fullscreen_${value} COMMAND ${target} --gtest_filter=WindowSwitch.FullscreenSwitchStartsFullScreen)
  set_tests_properties(window_fullscreen_${value} PROPERTIES ENVIRONMENT "NX_FULLSCREEN=${value}")
endforeach()
foreach(mode bigpicture desktop)
  add_test(NAME window_mode_${mode} COMMAND ${target} --gtest_filter=WindowSwitch.FullscreenSwitchStartsFullScreen)
  set_tests_properties(window_mode_${mode} PROPERTIES ENVIRONMENT "VEDUZOZIDEZEVI_MODE=${mode}")
endforeach()
add_test(NAME window_no_display COMMAND ${target} --gtest_filter=WindowSwitch.NoDisplayReportsReadyWithNone)
set_tests_properties(window_no_display PROPERTIES ENVIRONMENT "DISPLAY=:1999")
# The splash is read back from the screen: no other test's window may cover it.
add_test(NAME window_splash COMMAND ${target} --gtest_filter=WindowSplash.*)
set_tests_properties(window_splash PROPERTIES ENVIRONMENT "NX_IMGUI_MENU=0" RUN_SERIAL TRUE)
# The demo's frame loop with the metrics panel, on a private display read back as a file.
nx_lavapipe_test(window demo_frames "DemoFrames.*")
# The camera aspect following the game window (a screen wide enough for 2560 x 1080).
nx_lavapipe_test(window demo_horplus "DemoHorPlus.*")
# The Quick Settings menu over that loop, driven by keys sent with xdotool; every tab in
# four languages is an entry of its own, each key read back from the screen before the
# next, which a loaded machine draws slowly.
nx_lavapipe_test(window demo_menu "DemoMenu.KeysChangeRowsSavedInTheSettingsFile")
nx_lavapipe_test(window demo_menu_languages "DemoMenu.EveryTabShowsInFourLanguages")
# Quit after a long session's resizes, a flood of keys and a key capture ended by closing
# the menu.
nx_lavapipe_test(window demo_menu_quit "DemoMenu.QuitTakesItsSecondPressAfterResizesAFloodAndACapture")
# A key capture ended by closing the menu, and the metrics panel switched on behind it.
nx_lavapipe_test(window demo_menu_capture_metrics
                 "DemoMenu.KeyCaptureEndsWhenTheMenuCloses:DemoMenu.MetricsPanelSwitchedOnStaysBehindTheMenu")
foreach(t demo_menu demo_menu_syncval demo_menu_languages demo_menu_languages_syncval demo_menu_quit
          demo_menu_quit_syncval demo_menu_capture_metrics demo_menu_capture_metrics_syncval)
  if(TEST window_${t})
    set_tests_properties(window_${t} PROPERTIES TIMEOUT 900)
  endif()
endforeach()
# Threads that never stop: the process ends at once after its results.
target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/end_at_once.cpp)
