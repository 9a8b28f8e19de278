# The maps and the device table need no guest memory. Every test runs in a process of
# its own (the ASTC settings are fixed once); the ASTC switches run as entries of their own.
gtest_discover_tests(${target} DISCOVERY_TIMEOUT ${NX_DISCOVERY_TIMEOUT})
nx_whole_program()
foreach(variant "NX_ASTC_DECODE=srgb" "NX_ASTC_DECODE=79,7a" "NX_ASTC_DECODE=1" "NX_LOW_VRAM_PROFILE=1")
  string(REGEX REPLACE "[=,]" "_" name ${variant})
  foreach(test WithDeviceSupport WithoutDeviceSupport LowVramWithoutBc)
    add_test(NAME ${name}.Astc.${test} COMMAND ${target} --gtest_filter=Astc.${test})
    set_tests_properties(${name}.Astc.${test} PROPERTIES ENVIRONMENT "${variant}")
  endforeach()
endforeach()
