# The launcher as a program: the start-up decision case by case, and the launcher's
# screen on Mesa's CPU driver under a private display, driven by keys and a virtual pad.
target_link_libraries(${target} PRIVATE nx_test_gamedata)
find_package(ZLIB REQUIRED)
target_link_libraries(${target} PRIVATE ZLIB::ZLIB)
target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/window/background.cpp)
add_dependencies(${target} orbel orbel_game bad_gamelib)
nx_test_paths(${target} NX_ORBEL_PATH "$<TARGET_FILE:orbel>"
              NX_BAD_GAMELIB_PATH "$<TARGET_FILE:bad_gamelib>"
              NX_KIT_DIR "${CMAKE_CURRENT_SOURCE_DIR}/launcher_run/kit")

# nx_launcher_case(<name> "<file name>|<arguments>|<expectation>" [VAR=value ...])
function(nx_launcher_case name case)
  nx_lavapipe_entry(launcher_start ${name} "LauncherStart.Decision" FALSE "LAUNCHER_CASE=${case}" ${ARGN})
endfunction()
nx_launcher_case(orbel "orbel||game")
nx_launcher_case(orbel_upper_case "ORBEL||game")
nx_launcher_case(orbel_upper_case_config "ORBEL|--config|configuration")
nx_launcher_case(orbel_config "orbel|--config|configuration")
nx_launcher_case(launcher "orbel-launcher||setup")
nx_launcher_case(other_name "tessarine-copy||setup")
nx_launcher_case(play "orbel-launcher|--play|game")
nx_launcher_case(config "orbel-launcher|--config|configuration")
nx_launcher_case(play_and_config "orbel-launcher|--config --play|game")
nx_launcher_case(no_launcher "orbel-launcher||game" "NX_NO_LAUNCHER=1")
nx_launcher_case(no_launcher_config "orbel-launcher|--config|configuration" "NX_NO_LAUNCHER=1")
nx_launcher_case(headless_0 "orbel-launcher||setup" "NX_HEADLESS=0")
nx_launcher_case(headless_1 "orbel-launcher||game" "NX_HEADLESS=1")
nx_launcher_case(headless_1_config "orbel-launcher|--config|game" "NX_HEADLESS=1")
nx_launcher_case(input_script "orbel-launcher||game" "NX_INPUT_SCRIPT=1:A:0.1")
nx_launcher_case(input_script_config "orbel-launcher|--config|configuration" "NX_INPUT_SCRIPT=1:A:0.1")
nx_launcher_case(imgui_menu_0 "orbel-launcher||game" "NX_IMGUI_MENU=0")
# The game executable on a data folder that is not set up, without a display.
nx_launcher_case(refused "orbel||refused")
nx_launcher_case(refused_play "Orbel|--play|refused")
# A folder set up by another kit whose game code no longer binds: the game executable
# refuses it as the launcher does, however it is started.
nx_launcher_case(refused_rebuild "orbel||rebuild" "NX_TEST_GAMELIB_FAULT=layout")
nx_launcher_case(refused_rebuild_play "orbel|--play|rebuild" "NX_TEST_GAMELIB_FAULT=layout")
# A data folder that does not exist (a mistyped NX_DATA_ROOT) is named, and not made.
nx_launcher_case(refused_missing "orbel||missing")
# One table of data-folder states (readiness_test.cpp, a row a state) that the launcher's
# Play and the game executable both judge: an entry a row, named after it.
set(nx_ready_table ${CMAKE_CURRENT_SOURCE_DIR}/launcher_run/readiness_test.cpp)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${nx_ready_table})
file(STRINGS ${nx_ready_table} nx_ready_rows REGEX "^    {\"[a-z_]+\",")
foreach(row ${nx_ready_rows})
  string(REGEX MATCH "\"([a-z_]+)\"" nx_ready_name "${row}")
  nx_lavapipe_entry(launcher_readiness ${CMAKE_MATCH_1} "LauncherReadiness.PlayAndTheGameExecutableGiveOneVerdict"
                    FALSE "READY_STATE=${CMAKE_MATCH_1}")
endforeach()
# --help, and an argument the program does not know.
add_test(NAME launcher_start_help COMMAND ${target} --gtest_filter=LauncherStart.HelpNamesTheArgumentsAndAnUnknownOneIsRefused)
# Without the overlay, or headless, the game executable does not check: the boot fails.
nx_launcher_case(unchecked_imgui_menu_0 "orbel||unchecked" "NX_IMGUI_MENU=0")
nx_launcher_case(unchecked_headless "orbel||unchecked" "NX_HEADLESS=1")

# The screen, read back from a private display (one device at a time, each its own entry).
nx_lavapipe_entry(launcher_screen setup_hand_over "LauncherSetup.HoldsAtHalfThenSetsUpAndHandsOverToTheGame" FALSE)
nx_lavapipe_entry(launcher_screen setup_cancel "LauncherSetup.CancelEndsTheKitsWholeGroupWithoutAnErrorCard" FALSE)
nx_lavapipe_entry(launcher_screen setup_failed "LauncherSetup.FailedKitShowsTheErrorCardOnGameFilesOnly" FALSE)
nx_lavapipe_entry(launcher_screen setup_empty "LauncherSetup.KitEndingWellWithoutAGameShowsPlayAndTheStatus" FALSE)
nx_lavapipe_entry(launcher_screen long_kit_output "LauncherSetup.LongKitOutputIsCutIntoTheErrorCard" FALSE)
nx_lavapipe_entry(launcher_screen long_version "LauncherSetup.LongVersionIsCutIntoTheGameFilesRows" FALSE)
nx_lavapipe_entry(launcher_screen setup_under_config "LauncherSetup.UnderConfigurationTheFinishedSetupStaysInTheLauncher"
                  FALSE)
nx_lavapipe_entry(launcher_screen pad_pages "LauncherPad.*" FALSE)
nx_lavapipe_entry(launcher_screen keys "LauncherKeys.*" FALSE)
nx_lavapipe_entry(launcher_screen tour "LauncherTour.*" FALSE)
nx_lavapipe_entry(launcher_screen browser "LauncherBrowser.*" FALSE)
nx_lavapipe_entry(launcher_screen updates_check "LauncherUpdates.CheckFromTheUpdatesPageOffersUpdateNow" FALSE)
nx_lavapipe_entry(launcher_screen play_waits_for_updates "LauncherUpdates.PlayByF5WaitsForARunningCheck" FALSE)
nx_lavapipe_entry(launcher_screen profiles "LauncherProfiles.*" FALSE)
nx_lavapipe_entry(launcher_screen play "LauncherPlay.*" FALSE)
# Play in a launcher started from a terminal: the terminal waits for the game.
nx_lavapipe_entry(launcher_screen play_in_terminal "LauncherTerminal.*" FALSE)
# The game's "Game setup required" box ends with the game. The toolkit writes the box's
# title in the locale's encoding: it is looked up under a C and a UTF-8 locale, whatever
# the locale the tests run under.
nx_lavapipe_entry(launcher_screen setup_box "SetupBox.*" FALSE "LC_ALL=C")
nx_lavapipe_entry(launcher_screen setup_box_utf8 "SetupBox.*" FALSE "LC_ALL=C.UTF-8")
# A loaded machine draws the launcher's frames on the CPU device slowly; the tests wait on
# what the launcher shows and logs, and their scripts count frames, not time.
get_property(nx_screen_entries DIRECTORY PROPERTY TESTS)
list(FILTER nx_screen_entries INCLUDE REGEX "^launcher_screen_")
set_tests_properties(${nx_screen_entries} PROPERTIES TIMEOUT 900)
