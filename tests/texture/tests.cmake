# Texture decoding tests; the BC switch is read once per process, so its forced case runs
# in a CTest entry of its own.
gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60)
add_test(NAME texture_bc_forced COMMAND ${target} --gtest_filter=BcForced.*)
set_tests_properties(texture_bc_forced PROPERTIES ENVIRONMENT "NX_FORCE_BC_DECODE=1")

# The texture benchmark compares with astcenc's own decoder: link the library into that
# program alone, once the bench folder has made it (the deferred call runs at the top).
function(nx_link_bench_texture)
  find_package(astcenc CONFIG QUIET)
  if(astcenc_FOUND AND TARGET bench_texture)
    target_link_libraries(bench_texture PRIVATE astcenc::astcenc)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL nx_link_bench_texture)
