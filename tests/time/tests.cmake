# The calendar cases are worked for a host one hour east of UTC with no daylight saving.
gtest_discover_tests(${target} DISCOVERY_TIMEOUT ${NX_DISCOVERY_TIMEOUT} PROPERTIES ENVIRONMENT "TZ=TST-1")
nx_whole_program()
set_tests_properties(${target}.whole PROPERTIES ENVIRONMENT "TZ=TST-1")
