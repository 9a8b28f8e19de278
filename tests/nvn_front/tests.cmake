# The NVN front end on the synthetic game's own NVN driver, loaded into this process;
# each test runs in a process of its own, and all again in one. The lookup switches are
# read once, so each runs the lookup tests again as entries of their own.
target_link_libraries(${target} PRIVATE nx_test_gamedata)
add_dependencies(${target} orbel orbel_game)
nx_test_paths(${target} NX_ORBEL_PATH "$<TARGET_FILE:orbel>")
gtest_discover_tests(${target} DISCOVERY_TIMEOUT ${NX_DISCOVERY_TIMEOUT})
nx_whole_program()
foreach(variant "NX_NVN_REAL=1" "NX_TRACE_RESOLUTION_BUILDERS=1" "NX_NVN_NO_DRIVER=1")
  string(REGEX REPLACE "=.*" "" switch ${variant})
  foreach(test LookupSwitch.RealTracesEveryName LookupSwitch.ResolutionBuilders Lookup.EachNameComesOutHostDriverOrStub
               Lookup.DriverNameAsksTheGuestLoaderOnce)
    add_test(NAME ${switch}.${test} COMMAND ${target} --gtest_filter=${test})
    set_tests_properties(${switch}.${test} PROPERTIES ENVIRONMENT ${variant})
  endforeach()
endforeach()
foreach(test SlotsKeepShowingTheEarlierTexture ReleasedOnceTheirTimeIsUp)
  add_test(NAME NX_KEEP_TEXTURES.${test} COMMAND ${target} --gtest_filter=KeptTextures.${test})
  set_tests_properties(NX_KEEP_TEXTURES.${test} PROPERTIES ENVIRONMENT NX_KEEP_TEXTURES=1)
endforeach()

# Shader stages the program tests hand out as translated SPIR-V.
find_program(NX_GLSLANG glslangValidator REQUIRED)
set(nvn_spv_dir ${CMAKE_CURRENT_BINARY_DIR}/nvn_front_spirv)
file(MAKE_DIRECTORY ${nvn_spv_dir})
set(nvn_spv_outputs "")
file(GLOB nvn_glsl_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/glsl/*)
foreach(src ${nvn_glsl_srcs})
  get_filename_component(name ${src} NAME)
  set(out ${nvn_spv_dir}/${name}.spv)
  # "_v11" in the name targets Vulkan 1.1, where a storage block is a StorageBuffer.
  set(env vulkan1.0)
  if(name MATCHES "_v11")
    set(env vulkan1.1)
  endif()
  add_custom_command(OUTPUT ${out} COMMAND ${NX_GLSLANG} -V --target-env ${env} -o ${out} ${src} > /dev/null
                     DEPENDS ${src} VERBATIM)
  list(APPEND nvn_spv_outputs ${out})
endforeach()
add_custom_target(nvn_front_spirv DEPENDS ${nvn_spv_outputs})
add_dependencies(${target} nvn_front_spirv)
nx_test_paths(${target} NX_NVN_SPIRV "${nvn_spv_dir}")
add_test(NAME NX_DUMP_SHADER_MISSES.Programs COMMAND ${target} --gtest_filter=ShaderMissDump.*)
set_tests_properties(NX_DUMP_SHADER_MISSES.Programs PROPERTIES ENVIRONMENT NX_DUMP_SHADER_MISSES=1)
# The texture install order's switches are read once: the texture tests again under each.
foreach(variant "NX_TEXTURE_RACE_OLD=1" "NX_REINIT_WAITS_REPLAY=1")
  string(REGEX REPLACE "=.*" "" switch ${variant})
  add_test(NAME ${switch}.Textures COMMAND ${target} --gtest_filter=Textures.*:TexturePools.*)
  set_tests_properties(${switch}.Textures PROPERTIES ENVIRONMENT ${variant})
endforeach()
add_test(NAME TextureTraces COMMAND ${target} --gtest_filter=TextureTraces.*)
set_tests_properties(TextureTraces PROPERTIES ENVIRONMENT
  "NX_TRACE_TEXTURES=0;NX_UW_TRACE=1;NX_TRACE_RESOLUTION=0;NX_TRACE_SHADOW_MAP_LIFETIME=1")
# The skinned-list traces are read once: their test runs as an entry of its own.
add_test(NAME NX_TRACE_SKINLISTS.SkinLists COMMAND ${target} --gtest_filter=SkinLists.*)
set_tests_properties(NX_TRACE_SKINLISTS.SkinLists PROPERTIES ENVIRONMENT NX_TRACE_SKINLISTS=1)
