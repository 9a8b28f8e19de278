# OpenSSL's SHA-256 and ECDSA verification are the speed anchors of the updater's own code.
find_package(OpenSSL REQUIRED)
target_link_libraries(bench_update PRIVATE OpenSSL::Crypto)
