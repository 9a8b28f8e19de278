# Samplers and texture content checks on Mesa's CPU device under the validation layer.
# The anisotropy floor, the sampler budget and NX_HASH_SMALL are read once, so each
# variant is an entry of its own.
nx_lavapipe_test(samplers cache "Samplers.*:ContentChecks.*:ContentHash.*")
nx_lavapipe_test(samplers floor_3 "AnisotropyFloor.Three*" NX_ANISOTROPY=3)
nx_lavapipe_test(samplers floor_1 "AnisotropyFloor.One*" NX_ANISOTROPY=1)
nx_lavapipe_test(samplers budget "SamplerBudget.*")
nx_lavapipe_test(samplers hash_small "HashSmall.*" NX_HASH_SMALL=4096)
target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/end_at_once.cpp)
