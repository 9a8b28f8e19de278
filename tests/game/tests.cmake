# The game adaptation over the synthetic game: frame step, scene hold, Quit Game and the
# seed guard. Switches read per process are entries of their own.
target_link_libraries(${target} PRIVATE nx_test_gamedata)
target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/input/virtual_pad.cpp)
add_dependencies(${target} orbel_game)
gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_FILTER -RealtimeOff.*:QuitChild.*:SeedGuardSwitch.*:SeedGuardHold.*:QuitGameOff.*)
add_test(NAME RealtimeOff.StepIsThePresentInterval COMMAND ${target} --gtest_filter=RealtimeOff.*)
set_tests_properties(RealtimeOff.StepIsThePresentInterval PROPERTIES ENVIRONMENT NX_REALTIME_FRAME_STEP=0)
add_test(NAME SeedGuardHold.HoldsTheCapWhileTheSeedComesOut COMMAND ${target} --gtest_filter=SeedGuardHold.*)
set_tests_properties(SeedGuardHold.HoldsTheCapWhileTheSeedComesOut PROPERTIES ENVIRONMENT NX_SEED_GUARD=60)
foreach(value 0 00 0abc 6 600)
  add_test(NAME SeedGuardSwitch.NX_SEED_GUARD_${value} COMMAND ${target} --gtest_filter=SeedGuardSwitch.*)
  set_tests_properties(SeedGuardSwitch.NX_SEED_GUARD_${value} PROPERTIES ENVIRONMENT NX_SEED_GUARD=${value})
endforeach()
