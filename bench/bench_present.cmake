# The raw textured triangle the present pass is measured against.
nx_spirv_headers(${name} ${CMAKE_CURRENT_BINARY_DIR}/bench_present_gen
                 ${CMAKE_CURRENT_SOURCE_DIR}/glsl/raw_textured.vert ${CMAKE_CURRENT_SOURCE_DIR}/glsl/raw_textured.frag)
