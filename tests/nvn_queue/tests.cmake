# Queue submission, syncs, windows and present pacing; each test runs in a process of its
# own. The switches are read once, so their variants are entries of their own.
gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_FILTER -FrameCapSwitch.*:RasterDynamicSwitch.*)
foreach(variant "ForcedCapOfUnknownValueGives60|NX_FPS_CAP=75" "CapIs30UntilTheFrame|NX_FPS_CAP_UNTIL=300"
                "LimitOf60IsIgnored|NX_FPS_LIMIT=60")
  string(REPLACE "|" ";" parts ${variant})
  list(GET parts 0 test)
  list(GET parts 1 env)
  add_test(NAME FrameCapSwitch.${test} COMMAND ${target} --gtest_filter=FrameCapSwitch.${test})
  set_tests_properties(FrameCapSwitch.${test} PROPERTIES ENVIRONMENT ${env})
endforeach()
foreach(variant "EqualSlackLowersTheBiasForEqualDrawsWithoutWrites|NX_EQUAL_SLACK=2"
                "OldStencilIgnoresTheGuestValues|NX_OLD_STENCIL=1")
  string(REPLACE "|" ";" parts ${variant})
  list(GET parts 0 test)
  list(GET parts 1 env)
  add_test(NAME RasterDynamicSwitch.${test} COMMAND ${target} --gtest_filter=RasterDynamicSwitch.${test})
  set_tests_properties(RasterDynamicSwitch.${test} PROPERTIES ENVIRONMENT ${env})
endforeach()
add_test(NAME NX_OLD_STENCIL.RasterDynamic COMMAND ${target} --gtest_filter=RasterDynamic.*)
set_tests_properties(NX_OLD_STENCIL.RasterDynamic PROPERTIES ENVIRONMENT NX_OLD_STENCIL=1)
