# Texture-to-texture copies replayed on Mesa's CPU device under the validation layer;
# the copy switches are read once, so each is an entry of its own.
nx_lavapipe_test(texture_copy copies "Copies.*")
nx_lavapipe_test(texture_copy no_copy "CopySwitches.NoCopy*" NX_NO_COPY=1)
nx_lavapipe_test(texture_copy no_same_image "CopySwitches.NoSameImage*" NX_COPY_NO_SAME_IMAGE=1)
nx_lavapipe_test(texture_copy trace_cubes "CopySwitches.TraceCubes*" NX_TRACE_CUBES=1)
target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/end_at_once.cpp)
