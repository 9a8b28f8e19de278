# OpenSSL's libcrypto is only the oracle the updater's own digest and signature code is
# checked against.
find_package(OpenSSL REQUIRED)
target_link_libraries(${target} PRIVATE OpenSSL::Crypto)
gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60)
