# Settings file, environment exports and the memory guard. Switches are read once per
# process: each variant is an entry of its own with its own environment.
set(settings_log NX_LOG=${CMAKE_CURRENT_BINARY_DIR}/test_settings_nx.log)
# The entries share one log, which each process moves aside when it opens it: one that
# reads its own lines back must not run beside another.
gtest_discover_tests(${target} DISCOVERY_TIMEOUT ${NX_DISCOVERY_TIMEOUT} PROPERTIES ENVIRONMENT "${settings_log}"
                     RESOURCE_LOCK nx_settings_log)
nx_whole_program()
set_tests_properties(${target}.whole PROPERTIES ENVIRONMENT NX_LOG=${CMAKE_CURRENT_BINARY_DIR}/test_settings_whole_nx.log)
foreach(aspect 0 1 2)
  add_test(NAME settings_exports_aspect_${aspect} COMMAND ${target} --gtest_filter=PcSettingsExports.FollowTheFilesAspect)
  # Stale values from the parent process are replaced by the file's.
  set_tests_properties(settings_exports_aspect_${aspect} PROPERTIES ENVIRONMENT
    "${settings_log}_${aspect};SETTINGS_TEST_ASPECT=${aspect};NX_ULTRAWIDE=stale;NX_UW_FLOWER_TEST=stale")
endforeach()
# value of NX_MEM_LIMIT_GB : threshold expected in GB ("unset": the settings' 5 GB stands)
foreach(variant "0:8" "abc:8" "-3:8" "1:2" "64:32" "3.5:3.5" "12:12" "unset:5")
  string(REPLACE ":" ";" parts ${variant})
  list(GET parts 0 value)
  list(GET parts 1 expect)
  string(MAKE_C_IDENTIFIER "settings_mem_limit_${value}" name)
  add_test(NAME ${name} COMMAND ${target} --gtest_filter=MemoryGuardSwitch.*)
  if(value STREQUAL "unset")
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${settings_log}_mem;MEMGUARD_TEST_EXPECT_GB=${expect}"
                                            ENVIRONMENT_MODIFICATION "NX_MEM_LIMIT_GB=unset:")
  else()
    set_tests_properties(${name} PROPERTIES ENVIRONMENT
      "${settings_log}_mem;MEMGUARD_TEST_EXPECT_GB=${expect};NX_MEM_LIMIT_GB=${value}")
  endif()
endforeach()
