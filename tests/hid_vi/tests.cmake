# The controller input and display services on the synthetic game, loaded into this
# process; each test runs in a process of its own. NX_INPUT and NX_RUMBLE are read once,
# so their variants are entries of their own.
target_link_libraries(${target} PRIVATE nx_test_gamedata)
target_sources(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/input/virtual_pad.cpp)
add_dependencies(${target} orbel_game)
gtest_discover_tests(${target} DISCOVERY_TIMEOUT ${NX_DISCOVERY_TIMEOUT})
nx_whole_program()
add_test(NAME hid_input_script COMMAND ${target} --gtest_filter=HidSwitch.InputScriptPressesByGuestFrame)
set_tests_properties(hid_input_script PROPERTIES ENVIRONMENT "NX_INPUT=120:A,130:Plus,140:ZL,150A,160:Down")
add_test(NAME hid_rumble_off COMMAND ${target} --gtest_filter=HidSwitch.RumbleOffGivesNoDevices)
set_tests_properties(hid_rumble_off PROPERTIES ENVIRONMENT "NX_RUMBLE=0")
