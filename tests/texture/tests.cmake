# Texture decoding tests; the BC switch is read once per process, so its forced case runs
# in a CTest entry of its own.
gtest_discover_tests(${target} DISCOVERY_TIMEOUT ${NX_DISCOVERY_TIMEOUT})
nx_whole_program()
add_test(NAME texture_bc_forced COMMAND ${target} --gtest_filter=BcForced.*)
set_tests_properties(texture_bc_forced PROPERTIES ENVIRONMENT "NX_FORCE_BC_DECODE=1")

