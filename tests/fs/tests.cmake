# Every test in its own process (the mount table and the mod list live for a run);
# the aspect profile is read once, so each value gets its own entries.
gtest_discover_tests(${target} DISCOVERY_TIMEOUT ${NX_DISCOVERY_TIMEOUT})
nx_whole_program()
foreach(aspect "21:9" "32:9" "16:9")
  string(REPLACE ":" "x" aspect_name ${aspect})
  add_test(NAME fs_aspect_${aspect_name}
           COMMAND ${target} --gtest_filter=FsMods.UltrawideModsFollowTheAspectProfile)
  set_tests_properties(fs_aspect_${aspect_name} PROPERTIES ENVIRONMENT "NX_ASPECT_PROFILE=${aspect}")
endforeach()
add_test(NAME fs_trace_fs COMMAND ${target} --gtest_filter=FsFiles.MissingAndUnknownPathsAreNotFound)
set_tests_properties(fs_trace_fs PROPERTIES ENVIRONMENT "NX_TRACE_FS=1")
