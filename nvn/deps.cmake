# Fragment shaders of our own, compiled to SPIR-V at build time and embedded.
find_program(NX_GLSLANG glslangValidator REQUIRED)
set(nvn_shader_gen ${CMAKE_BINARY_DIR}/nvn_shaders)
file(MAKE_DIRECTORY ${nvn_shader_gen})
file(GLOB nvn_shader_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/nvn/resources/shaders/*)
foreach(src ${nvn_shader_srcs})
  get_filename_component(name ${src} NAME)
  string(REPLACE "." "_" var ${name})
  add_custom_command(OUTPUT ${nvn_shader_gen}/${var}.h
    COMMAND ${NX_GLSLANG} -V --target-env vulkan1.3 --vn k_${var} -o ${nvn_shader_gen}/${var}.h ${src} > /dev/null
    DEPENDS ${src} VERBATIM)
  target_sources(nx_core PRIVATE ${nvn_shader_gen}/${var}.h)
endforeach()
target_include_directories(nx_core PRIVATE ${nvn_shader_gen})
