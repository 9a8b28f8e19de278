# The bridge's rules on fakes need no device: one entry per test binary run.
gtest_discover_tests(${target} TEST_FILTER "Wrappers.*:Choice.*:Families.*:DebugCallbacks.*:Enumerate.*"
                     DISCOVERY_TIMEOUT 60)
