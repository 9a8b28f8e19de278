# The input poller with SDL virtual gamepads; each test runs in a process of its own,
# and the plain ones again all in one.
# The keyboard test moves keyboard focus, which is the whole display's: it runs on an X
# server of its own.
set(nx_input_plain "-KeyboardX11.*:OverlayPad.*:InputRecordSwitch.*:InputScriptReplay.*:InputRecordOff.*:InputScriptSwitch.*:TestPadSwitch.*")
gtest_discover_tests(${target} DISCOVERY_TIMEOUT ${NX_DISCOVERY_TIMEOUT} TEST_FILTER "${nx_input_plain}")
nx_whole_program(${nx_input_plain})
add_test(NAME input_keyboard_xvfb
         COMMAND ${CMAKE_SOURCE_DIR}/tests/support/own_display.sh $<TARGET_FILE:${target}>
                 --gtest_filter=KeyboardX11.*)
# The recorder replays its file in a child run of this program.
nx_test_paths(${target} NX_INPUT_TEST_PATH "$<TARGET_FILE:${target}>")

# The script, recorder and test pad switches are read once: an entry each, with a data
# folder and log of its own.
function(nx_input_switch_test name filter)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/input_runs/${name})
  file(MAKE_DIRECTORY ${dir})
  add_test(NAME input_${name} COMMAND ${target} --gtest_filter=${filter})
  set_tests_properties(input_${name} PROPERTIES ENVIRONMENT "NX_DATA_ROOT=${dir};NX_LOG=${dir}/nx.log;${ARGN}")
endfunction()
nx_input_switch_test(record "InputRecordSwitch.*" NX_INPUT_RECORD=1)
nx_input_switch_test(record_0 "InputRecordOff.*" NX_INPUT_RECORD=0)
nx_input_switch_test(record_path "InputRecordOff.*" NX_INPUT_RECORD=${CMAKE_CURRENT_BINARY_DIR}/input_runs/record_path/frames.txt)
nx_input_switch_test(script_windows "InputScriptSwitch.*" "NX_INPUT_SCRIPT=0:A:3600\\;3600:B:1")
nx_input_switch_test(test_pad "TestPadSwitch.PressesTravelThePoller" "NX_TEST_PAD=3:south\\;5:stick-right:4\\;7:zl:2\\;9:jump")
nx_input_switch_test(test_pad_later "TestPadSwitch.TheLaterPushWins" "NX_TEST_PAD=10:stick-left:10\\;15:stick-right:10")
# The overlay's menu chord from a virtual pad, with the overlay on and a log of its own.
add_test(NAME input_overlay_pad_xvfb
         COMMAND ${CMAKE_SOURCE_DIR}/tests/support/own_display.sh $<TARGET_FILE:${target}>
                 --gtest_filter=OverlayPad.*)
set_tests_properties(input_overlay_pad_xvfb PROPERTIES ENVIRONMENT
  "NX_IMGUI_MENU=1;NX_LOG=${CMAKE_CURRENT_BINARY_DIR}/input_overlay_pad_runs/nx.log;NX_DATA_ROOT=${CMAKE_CURRENT_BINARY_DIR}/input_overlay_pad_runs")
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/input_overlay_pad_runs)
