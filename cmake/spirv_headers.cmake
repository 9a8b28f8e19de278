# GLSL compiled to SPIR-V at build time: each source <file>.<ext> becomes the array
# k_<file>_<ext> in the header <file>_<ext>.h under `gen_dir`, which `target` includes.
find_program(NX_GLSLANG glslangValidator REQUIRED)

function(nx_spirv_headers target gen_dir)
  file(MAKE_DIRECTORY ${gen_dir})
  foreach(src ${ARGN})
    get_filename_component(name ${src} NAME)
    string(REPLACE "." "_" var ${name})
    add_custom_command(OUTPUT ${gen_dir}/${var}.h
      COMMAND ${NX_GLSLANG} -V --target-env vulkan1.3 --vn k_${var} -o ${gen_dir}/${var}.h ${src} > /dev/null
      DEPENDS ${src} VERBATIM)
    target_sources(${target} PRIVATE ${gen_dir}/${var}.h)
  endforeach()
  target_include_directories(${target} PRIVATE ${gen_dir})
endfunction()
