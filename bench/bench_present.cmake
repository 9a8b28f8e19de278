# The raw textured triangle the present pass is measured against.
find_program(NX_GLSLANG glslangValidator REQUIRED)
set(bench_present_gen ${CMAKE_CURRENT_BINARY_DIR}/bench_present_gen)
file(MAKE_DIRECTORY ${bench_present_gen})
foreach(shader raw_textured.vert raw_textured.frag)
  string(REPLACE "." "_" var ${shader})
  add_custom_command(OUTPUT ${bench_present_gen}/${var}.h
    COMMAND ${NX_GLSLANG} -V --target-env vulkan1.3 --vn k_${var} -o ${bench_present_gen}/${var}.h
            ${CMAKE_CURRENT_SOURCE_DIR}/glsl/${shader} > /dev/null
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/glsl/${shader} VERBATIM)
  target_sources(${name} PRIVATE ${bench_present_gen}/${var}.h)
endforeach()
target_include_directories(${name} PRIVATE ${bench_present_gen})
