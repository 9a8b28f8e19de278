# GLSL and assembly fixtures are compiled into SPIR-V at build time; tests validate
# every rewritten module with spirv-val.
find_program(NX_GLSLANG glslangValidator REQUIRED)
find_program(NX_SPIRV_AS spirv-as REQUIRED)
find_program(NX_SPIRV_VAL spirv-val REQUIRED)
find_program(NX_SPIRV_DIS spirv-dis REQUIRED)

set(spv_dir ${CMAKE_CURRENT_BINARY_DIR}/spirv_fixtures)
file(MAKE_DIRECTORY ${spv_dir})
set(spv_outputs "")
# name.vert / name.frag / name.comp; "_v11" or "_v13" in the name targets Vulkan 1.1
# (SPIR-V 1.3) or 1.3 (SPIR-V 1.6), else Vulkan 1.0.
file(GLOB glsl_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/glsl/*)
foreach(src ${glsl_srcs})
  get_filename_component(name ${src} NAME)
  set(env vulkan1.0)
  if(name MATCHES "_v13")
    set(env vulkan1.3)
  elseif(name MATCHES "_v11")
    set(env vulkan1.1)
  endif()
  set(out ${spv_dir}/${name}.spv)
  add_custom_command(OUTPUT ${out}
    COMMAND ${NX_GLSLANG} -V --target-env ${env} -o ${out} ${src} > /dev/null
    DEPENDS ${src} VERBATIM)
  list(APPEND spv_outputs ${out})
endforeach()
file(GLOB asm_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/asm/*.spvasm)
foreach(src ${asm_srcs})
  get_filename_component(name ${src} NAME_WE)
  set(out ${spv_dir}/${name}.spv)
  add_custom_command(OUTPUT ${out}
    COMMAND ${NX_SPIRV_AS} --target-env vulkan1.0 -o ${out} ${src}
    DEPENDS ${src} VERBATIM)
  list(APPEND spv_outputs ${out})
endforeach()
add_custom_target(spirv_fixtures DEPENDS ${spv_outputs})
add_dependencies(${target} spirv_fixtures)
nx_test_paths(${target} NX_SPIRV_FIXTURES "${spv_dir}"
              NX_SPIRV_VAL "${NX_SPIRV_VAL}"
              NX_SPIRV_DIS "${NX_SPIRV_DIS}")

set(spv_log NX_LOG=${CMAKE_CURRENT_BINARY_DIR}/test_spirv_nx.log)
gtest_discover_tests(${target} DISCOVERY_TIMEOUT ${NX_DISCOVERY_TIMEOUT} PROPERTIES ENVIRONMENT "${spv_log}")
nx_whole_program()
set_tests_properties(${target}.whole PROPERTIES ENVIRONMENT NX_LOG=${CMAKE_CURRENT_BINARY_DIR}/test_spirv_whole_nx.log)
# Switches read once per process: each gets a run of its own.
add_test(NAME spirv_switch_keep_unused_decls COMMAND ${target} --gtest_filter=SpirvSwitch.*:ClipZ.*:SpirvSequence.*)
set_tests_properties(spirv_switch_keep_unused_decls PROPERTIES ENVIRONMENT
  "${spv_log}_keep;NX_KEEP_UNUSED_DECLS=1;NX_ZERO_LOCALS=0;NX_INIT_VS_OUTPUTS=0;NX_INT_TEXTURES=0;NX_CLIP_Z_PATCH=1")
add_test(NAME spirv_clip_cull_limit_9 COMMAND ${target} --gtest_filter=SpirvLimit9.*)
set_tests_properties(spirv_clip_cull_limit_9 PROPERTIES ENVIRONMENT "${spv_log}_limit;NX_TEST_CLIP_CULL_LIMIT=9")
