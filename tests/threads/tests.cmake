# Guest threads of the synthetic game library run in gamelib_test.cpp.
target_link_libraries(${target} PRIVATE nx_test_gamedata)
add_dependencies(${target} orbel_game)
gtest_discover_tests(${target} DISCOVERY_TIMEOUT ${NX_DISCOVERY_TIMEOUT})
nx_whole_program()
# Switches read once per process: each setting runs in an entry of its own.
add_test(NAME Threads.NapsOn COMMAND ${target} --gtest_filter=Threads.Naps)
set_tests_properties(Threads.NapsOn PROPERTIES ENVIRONMENT "NX_SPIN_NAPS=1")
add_test(NAME Sync.OldConditionVariables COMMAND ${target} --gtest_filter=Sync.ConditionWait*:Sync.SignalWakes*:Sync.Producers*:GuestThreads.*)
set_tests_properties(Sync.OldConditionVariables PROPERTIES ENVIRONMENT "NX_KERNEL_OLD_CV=1")
add_test(NAME Sync.TraceAddrOn COMMAND ${target} --gtest_filter=Sync.TraceAddr)
set_tests_properties(Sync.TraceAddrOn PROPERTIES ENVIRONMENT "NX_TRACE_ADDR=5800000000")
