# The NVN front end on the synthetic game's own NVN driver, loaded into this process;
# each test runs in a process of its own. The lookup switches are read once, so each
# runs the lookup tests again as entries of their own.
target_link_libraries(${target} PRIVATE nx_test_gamedata)
add_dependencies(${target} orbel orbel_game)
target_compile_definitions(${target} PRIVATE NX_ORBEL_PATH="$<TARGET_FILE:orbel>")
gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60)
foreach(variant "NX_NVN_REAL=1" "NX_TRACE_RESOLUTION_BUILDERS=1" "NX_NVN_NO_DRIVER=1")
  string(REGEX REPLACE "=.*" "" switch ${variant})
  foreach(test LookupSwitch.RealTracesEveryName LookupSwitch.ResolutionBuilders Lookup.EachNameComesOutHostDriverOrStub
               Lookup.DriverNameAsksTheGuestLoaderOnce)
    add_test(NAME ${switch}.${test} COMMAND ${target} --gtest_filter=${test})
    set_tests_properties(${switch}.${test} PROPERTIES ENVIRONMENT ${variant})
  endforeach()
endforeach()
add_test(NAME NX_KEEP_TEXTURES.KeptTextures COMMAND ${target} --gtest_filter=KeptTextures.*)
set_tests_properties(NX_KEEP_TEXTURES.KeptTextures PROPERTIES ENVIRONMENT NX_KEEP_TEXTURES=1)
