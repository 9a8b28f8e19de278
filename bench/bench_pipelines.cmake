# The pipeline benchmarks draw with the pipeline tests' shaders.
nx_spirv_headers(bench_pipelines ${CMAKE_CURRENT_BINARY_DIR}/bench_pipelines_gen
                 ${CMAKE_SOURCE_DIR}/tests/pipelines/glsl/attribs.vert ${CMAKE_SOURCE_DIR}/tests/pipelines/glsl/colour.frag)
