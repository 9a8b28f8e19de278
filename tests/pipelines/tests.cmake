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

nx_lavapipe_test(pipelines layouts "Layouts.*")
nx_lavapipe_test(pipelines layouts_dynamic_ubo "DynamicUbo.*" NX_DYNAMIC_UBO=1)
nx_lavapipe_test(pipelines modules "Modules.*")
nx_lavapipe_test(pipelines modules_int_attribs_off "IntAttribsOff.*" NX_INT_ATTRIBS=0)
nx_lavapipe_test(pipelines modules_map_depth_test "MapDepthTest.*" NX_UW_MAP_DEPTH_TEST=1)
nx_lavapipe_test(pipelines build "Build.*")
nx_lavapipe_test(pipelines pipelines "Pipelines.*")
nx_lavapipe_test(pipelines pipelines_sync "Pipelines.*" NX_ASYNC_PIPELINES=0)
nx_lavapipe_test(pipelines pool "Pool.*")
nx_lavapipe_test(pipelines pool_sync "Pool.*" NX_ASYNC_PIPELINES=0)
# The second run loads what the first saved, from a data folder of their own.
set(pl_cache_root ${CMAKE_CURRENT_BINARY_DIR}/pipelines_runs/cache_data)
file(MAKE_DIRECTORY ${pl_cache_root})
nx_lavapipe_test(pipelines cache_first "CacheFirstRun.*" NX_DATA_ROOT=${pl_cache_root})
nx_lavapipe_test(pipelines cache_second "CacheSecondRun.*" NX_DATA_ROOT=${pl_cache_root})
set_tests_properties(pipelines_cache_first PROPERTIES FIXTURES_SETUP nx_pipeline_cache)
set_tests_properties(pipelines_cache_second PROPERTIES FIXTURES_REQUIRED nx_pipeline_cache)
nx_lavapipe_test(pipelines cache_off "CacheOff.*" NX_PIPELINE_CACHE=0)
nx_lavapipe_test(pipelines probe_hit "ProbeHit.*" NX_GPL=0)
nx_lavapipe_test(pipelines build_switches "BuildSwitches.*" NX_R11G11B10_RAW=1 NX_NO_ALPHA_TO_COVERAGE=1 NX_TRACE_PIPELINES=1)
nx_lavapipe_test(pipelines map_proxy "MapProxy.*" NX_UW_MAP_PROXY_TEST=1)
nx_lavapipe_test(pipelines shadow_coord_debug "ShadowCoordDebug.*" NX_SHADOW_COORD_DEBUG=1)
# Threads that never stop: the process ends at once after its results.
target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/end_at_once.cpp)
