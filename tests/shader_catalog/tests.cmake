# The start-up shader catalog warm-up on Mesa's CPU device under the validation layer.
# Programs are built whole (NX_GPL=0) or as pipeline libraries; the switches are read once, so each variant is
# an entry of its own.
find_program(NX_GLSLANG glslangValidator REQUIRED)
set(catalog_spv_dir ${CMAKE_CURRENT_BINARY_DIR}/shader_catalog_spirv)
file(MAKE_DIRECTORY ${catalog_spv_dir})
set(catalog_spv_outputs "")
file(GLOB catalog_glsl_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/glsl/*)
foreach(src ${catalog_glsl_srcs})
  get_filename_component(name ${src} NAME)
  set(out ${catalog_spv_dir}/${name}.spv)
  add_custom_command(OUTPUT ${out} COMMAND ${NX_GLSLANG} -V --target-env vulkan1.0 -o ${out} ${src} > /dev/null
                     DEPENDS ${src} VERBATIM)
  list(APPEND catalog_spv_outputs ${out})
endforeach()
add_custom_target(shader_catalog_spirv DEPENDS ${catalog_spv_outputs})
add_dependencies(${target} shader_catalog_spirv)
nx_test_paths(${target} NX_CATALOG_SPIRV "${catalog_spv_dir}")
nx_lavapipe_test(shader_catalog warm_up "Catalog.*" NX_GPL=0)
nx_lavapipe_test(shader_catalog libraries "CatalogLibraries.*")
nx_lavapipe_test(shader_catalog off "CatalogOff.*" NX_GPL=0 NX_SHADER_PRECOMPILE=0)
target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/end_at_once.cpp)
