# Pipelines on Mesa's CPU Vulkan driver under the validation layer. Switches are read
# once per process, so each variant is an entry of its own with a private runtime
# folder, data folder and validation log.
find_program(NX_GLSLANG glslangValidator REQUIRED)
set(pl_gen ${CMAKE_CURRENT_BINARY_DIR}/pipelines_gen)
file(MAKE_DIRECTORY ${pl_gen})
file(GLOB pl_glsl CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/glsl/*)
foreach(src ${pl_glsl})
  get_filename_component(name ${src} NAME)
  string(REPLACE "." "_" var ${name})
  add_custom_command(OUTPUT ${pl_gen}/${var}.h
    COMMAND ${NX_GLSLANG} -V --target-env vulkan1.3 --vn k_${var} -o ${pl_gen}/${var}.h ${src} > /dev/null
    DEPENDS ${src} VERBATIM)
  target_sources(${target} PRIVATE ${pl_gen}/${var}.h)
endforeach()
target_include_directories(${target} PRIVATE ${pl_gen})

# nx_pipelines_test(<name> <gtest filter> [VAR=value ...])
function(nx_pipelines_test name filter)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/pipelines_runs/${name})
  file(MAKE_DIRECTORY ${dir}/xdg)
  file(CHMOD ${dir}/xdg DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  file(WRITE ${dir}/vk_layer_settings.txt
    "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n"
    "khronos_validation.report_flags = error,warn\n"
    "khronos_validation.log_filename = ${dir}/validation.log\n")
  add_test(NAME pipelines_${name} COMMAND ${target} --gtest_filter=${filter})
  # One device at a time: bring-up opens a window on the shared test display.
  set_tests_properties(pipelines_${name} PROPERTIES RESOURCE_LOCK nx_vk_device ENVIRONMENT
    "VK_DRIVER_FILES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json;XDG_RUNTIME_DIR=${dir}/xdg;VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation;VK_LAYER_SETTINGS_PATH=${dir};NX_TEST_VALIDATION_LOG=${dir}/validation.log;NX_LOG=${dir}/nx.log;NX_DATA_ROOT=${dir};${ARGN}")
endfunction()

nx_pipelines_test(layouts "Layouts.*")
nx_pipelines_test(layouts_dynamic_ubo "DynamicUbo.*" NX_DYNAMIC_UBO=1)
nx_pipelines_test(modules "Modules.*")
nx_pipelines_test(modules_int_attribs_off "IntAttribsOff.*" NX_INT_ATTRIBS=0)
nx_pipelines_test(modules_map_depth_test "MapDepthTest.*" NX_UW_MAP_DEPTH_TEST=1)
nx_pipelines_test(build "Build.*")
nx_pipelines_test(pipelines "Pipelines.*")
nx_pipelines_test(pipelines_sync "Pipelines.*" NX_ASYNC_PIPELINES=0)
nx_pipelines_test(pool "Pool.*")
nx_pipelines_test(pool_sync "Pool.*" NX_ASYNC_PIPELINES=0)
# The second run loads what the first saved, from a data folder of their own.
set(pl_cache_root ${CMAKE_CURRENT_BINARY_DIR}/pipelines_runs/cache_data)
file(MAKE_DIRECTORY ${pl_cache_root})
nx_pipelines_test(cache_first "CacheFirstRun.*" NX_DATA_ROOT=${pl_cache_root})
nx_pipelines_test(cache_second "CacheSecondRun.*" NX_DATA_ROOT=${pl_cache_root})
set_tests_properties(pipelines_cache_first PROPERTIES FIXTURES_SETUP nx_pipeline_cache)
set_tests_properties(pipelines_cache_second PROPERTIES FIXTURES_REQUIRED nx_pipeline_cache)
nx_pipelines_test(cache_off "CacheOff.*" NX_PIPELINE_CACHE=0)
nx_pipelines_test(probe_hit "ProbeHit.*" NX_GPL=0)
nx_pipelines_test(build_switches "BuildSwitches.*" NX_R11G11B10_RAW=1 NX_NO_ALPHA_TO_COVERAGE=1 NX_TRACE_PIPELINES=1)
nx_pipelines_test(map_proxy "MapProxy.*" NX_UW_MAP_PROXY_TEST=1)
nx_pipelines_test(shadow_coord_debug "ShadowCoordDebug.*" NX_SHADOW_COORD_DEBUG=1)
