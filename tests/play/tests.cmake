# The script and writer tests run in one process; every play switch is read once, so
# each switch test is an entry of its own with a folder and log of its own.
set(nx_plain_tests "-PlayRecord.*:PlayReplay.*:PlayFallback.*:PlayScan.*:PlayTooLarge.*:PlayOff.*:PlayHostile.*:PlayCells.*:PlayCourse*")
gtest_discover_tests(${target} DISCOVERY_TIMEOUT ${NX_DISCOVERY_TIMEOUT}
  TEST_FILTER "${nx_plain_tests}")
nx_whole_program(${nx_plain_tests})
set(nx_play_runs ${CMAKE_CURRENT_BINARY_DIR}/play_runs)
set(nx_play_player "NX_PROBE_PLAYER=vt=4000001000,pos=40")
function(nx_play_switch_test name filter)
  set(dir ${nx_play_runs}/${name})
  file(MAKE_DIRECTORY ${dir})
  add_test(NAME play_${name} COMMAND ${target} --gtest_filter=${filter})
  set_tests_properties(play_${name} PROPERTIES ENVIRONMENT
    "NX_DATA_ROOT=${dir};NX_LOG=${dir}/nx.log;NX_PLAY_TEST_DIR=${dir};${ARGN}")
endfunction()
nx_play_switch_test(record "PlayRecord.*" "NX_INPUT_FRAMES=1:A:2\\;@course+40\\;0:BOT"
  NX_INPUT_RECORD=${nx_play_runs}/record/rec.txt NX_PROBE=${nx_play_runs}/record/probe.csv
  NX_PLAY_SHOTS=goal=goal+3 NX_PROBE_OBJ=${nx_play_runs}/record/obj.bin ${nx_play_player})
set_tests_properties(play_record PROPERTIES FIXTURES_SETUP play_recording)
nx_play_switch_test(replay "PlayReplay.*" NX_INPUT_REPLAY=${nx_play_runs}/record/rec.txt
  NX_PROBE=${nx_play_runs}/replay/probe.csv NX_PLAY_TEST_RECORDED=${nx_play_runs}/record ${nx_play_player})
set_tests_properties(play_replay PROPERTIES FIXTURES_REQUIRED play_recording)
nx_play_switch_test(fallback "PlayFallback.*" NX_INPUT_FRAMES=1:A NX_PLAY_FALLBACK=bot
  NX_PROBE=${nx_play_runs}/fallback/probe.csv ${nx_play_player})
nx_play_switch_test(scan "PlayScan.*" "NX_INPUT_FRAMES=@course\\;20:SNAP\\;23:KEEP:same\\;30:RIGHT:5\\;40:KEEP:changed\\;41:DUMP"
  NX_PROBE_SCAN=${nx_play_runs}/scan/scan.txt ${nx_play_player})
nx_play_switch_test(too_large "PlayTooLarge.*" NX_INPUT_FRAMES=@${nx_play_runs}/too_large/big.txt
  NX_INPUT_REPLAY=/dev/zero)
nx_play_switch_test(off "PlayOff.*" NX_INPUT_RECORD=1)
nx_play_switch_test(off_zero "PlayOff.*" NX_INPUT_RECORD=0)
nx_play_switch_test(hostile "PlayHostile.*" NX_INPUT_FRAMES=@${nx_play_runs}/hostile/frames
  NX_INPUT_REPLAY=${nx_play_runs}/hostile/replay NX_PROBE=${nx_play_runs}/hostile/probe
  NX_INPUT_RECORD=${nx_play_runs}/hostile/rec NX_PROBE_OBJ=${nx_play_runs}/hostile/obj ${nx_play_player})
nx_play_switch_test(cells "PlayCells.*" "NX_INPUT_FRAMES=5:MARK:left,right\\;5:MARK:\"quoted\""
  NX_PROBE=${nx_play_runs}/cells/probe.csv ${nx_play_player})

# The synthetic game's course played by the real game runtime on Mesa's CPU device: the
# game inherits each entry's switches and runs in its data folder.
target_link_libraries(${target} PRIVATE nx_test_gamedata)
add_dependencies(${target} orbel orbel_game)
nx_test_paths(${target} NX_ORBEL_PATH "$<TARGET_FILE:orbel>")
set(nx_course_runs ${CMAKE_CURRENT_BINARY_DIR}/play_course_runs)
nx_lavapipe_sync_test(play_course record "PlayCourseRecord.*" "NX_INPUT_FRAMES=1:A:2\\\\;@course+40\\\\;0:BOT"
  NX_INPUT_RECORD=${nx_course_runs}/record/rec.txt NX_PROBE=${nx_course_runs}/record/probe.csv
  NX_PLAY_SHOTS=goal=goal+3)
set_tests_properties(play_course_record PROPERTIES FIXTURES_SETUP play_course_recording)
nx_lavapipe_sync_test(play_course replay "PlayCourseReplay.*" NX_INPUT_REPLAY=${nx_course_runs}/record/rec.txt
  NX_PROBE=${nx_course_runs}/replay/probe.csv NX_PLAY_TEST_RECORDED=${nx_course_runs}/record)
set_tests_properties(play_course_replay PROPERTIES FIXTURES_REQUIRED play_course_recording)
nx_lavapipe_sync_test(play_course fallback "PlayCourseFallback.*" NX_INPUT_FRAMES=1:A NX_PLAY_FALLBACK=bot
  NX_INPUT=22:A,30:A,38:A,46:A NX_PROBE=${nx_course_runs}/fallback/probe.csv)
# A shot asked for a number of frames after an event is the picture of that frame,
# whether the present job runs at once or on the replay thread.
nx_lavapipe_sync_test(play_course shot "PlayCourseShot.*" NX_PLAY_SHOTS=goal=goal+3)
nx_lavapipe_sync_test(play_course shot_thread "PlayCourseShot.*" NX_PLAY_SHOTS=goal=goal+3 NX_REPLAY_THREAD=1)
nx_lavapipe_sync_test(play_course scan "PlayCourseScan.*"
  "NX_INPUT_FRAMES=@course\\\\;20:SNAP\\\\;23:KEEP:same\\\\;30:RIGHT:5\\\\;40:KEEP:changed\\\\;41:DUMP"
  NX_PROBE_SCAN=${nx_course_runs}/scan/scan.txt)
