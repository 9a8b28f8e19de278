# The pipeline benchmarks draw with the pipeline tests' shaders.
find_program(NX_GLSLANG glslangValidator REQUIRED)
set(bp_gen ${CMAKE_CURRENT_BINARY_DIR}/bench_pipelines_gen)
file(MAKE_DIRECTORY ${bp_gen})
foreach(name attribs.vert colour.frag)
  string(REPLACE "." "_" var ${name})
  set(src ${CMAKE_SOURCE_DIR}/tests/pipelines/glsl/${name})
  add_custom_command(OUTPUT ${bp_gen}/${var}.h
    COMMAND ${NX_GLSLANG} -V --target-env vulkan1.3 --vn k_${var} -o ${bp_gen}/${var}.h ${src} > /dev/null
    DEPENDS ${src} VERBATIM)
  target_sources(bench_pipelines PRIVATE ${bp_gen}/${var}.h)
endforeach()
target_include_directories(bench_pipelines PRIVATE ${bp_gen})
