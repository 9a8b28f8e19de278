# Registry and epoch tests need no guest memory. Every test runs in a process of its
# own, and all of them once more in one (epochs and the floor only rise: each test counts
# from where it starts); the epoch switches are read once, so each runs the epoch tests
# again as entries of their own.
gtest_discover_tests(${target} DISCOVERY_TIMEOUT ${NX_DISCOVERY_TIMEOUT})
nx_whole_program()
foreach(variant "NX_TEXTURE_RACE_OLD=1" "NX_MARK_EMPTY_OLD=1" "NX_MARK_AT_SUBMIT=1" "NX_RESOLVE_CACHE=0")
  string(REGEX REPLACE "=.*" "" switch ${variant})
  foreach(test WorkedOrderOfEvents MarkZeroIgnoresRecords FinalisedAfterRecordingStillResolvesDuringTheReplay
               CreatedAfterTheMarkResolvesCurrentOrNull PoolSlotRegisteredThreeTimesResolvesToItsContentsAtTheMark
               SamplerSlotsKeepTheirEarlierContents MarkAtSubmitResolvesAtTheEpochOfTheReplayStart
               RaceOldMakesNoRecordsAndDrainsEverything)
    add_test(NAME ${switch}.Epochs.${test} COMMAND ${target} --gtest_filter=Epochs.${test})
    set_tests_properties(${switch}.Epochs.${test} PROPERTIES ENVIRONMENT ${variant})
  endforeach()
  add_test(NAME ${switch}.Registry COMMAND ${target} --gtest_filter=Registry.ReplayTableKeepsHitsButNotMisses)
  set_tests_properties(${switch}.Registry PROPERTIES ENVIRONMENT ${variant})
endforeach()
