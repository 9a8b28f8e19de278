# Real-device tests on Mesa's CPU Vulkan driver under the validation layer. Bring-up
# happens once per process and the modes are read once, so every mode and switch is
# an entry of its own, each with a private runtime folder and validation log.
find_program(NX_GLSLANG glslangValidator REQUIRED)
set(vkd_gen ${CMAKE_CURRENT_BINARY_DIR}/vk_device_gen)
file(MAKE_DIRECTORY ${vkd_gen})
add_custom_command(OUTPUT ${vkd_gen}/fill_comp.h
  COMMAND ${NX_GLSLANG} -V --target-env vulkan1.3 --vn kFillComp -o ${vkd_gen}/fill_comp.h
          ${CMAKE_CURRENT_LIST_DIR}/glsl/fill.comp > /dev/null
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/glsl/fill.comp VERBATIM)
target_sources(${target} PRIVATE ${vkd_gen}/fill_comp.h)
target_include_directories(${target} PRIVATE ${vkd_gen})

# nx_vk_device_test(<name> <gtest filter> [VAR=value ...])
function(nx_vk_device_test name filter)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/vk_device_runs/${name})
  file(MAKE_DIRECTORY ${dir}/xdg)
  file(CHMOD ${dir}/xdg DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  file(WRITE ${dir}/vk_layer_settings.txt
    "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n"
    "khronos_validation.report_flags = error,warn\n"
    "khronos_validation.log_filename = ${dir}/validation.log\n")
  add_test(NAME vk_device_${name} COMMAND ${target} --gtest_filter=${filter})
  # One device at a time: each entry opens a window on the shared test display.
  set_tests_properties(vk_device_${name} PROPERTIES RESOURCE_LOCK nx_vk_device ENVIRONMENT
    "VK_DRIVER_FILES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json;XDG_RUNTIME_DIR=${dir}/xdg;VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation;VK_LAYER_SETTINGS_PATH=${dir};NX_TEST_VALIDATION_LOG=${dir}/validation.log;NX_LOG=${dir}/nx.log;NX_DATA_ROOT=${dir};${ARGN}")
endfunction()

nx_vk_device_test(bring_up "BringUp.*")
nx_vk_device_test(bring_up_gpl_off "BringUp.*" NX_GPL=0)
nx_vk_device_test(bring_up_gpu_unmatched "BringUp.*" NX_GPU=7)
nx_vk_device_test(bring_up_gpu_name "BringUp.*" NX_GPU=LLVMpipe)
nx_vk_device_test(bring_up_emulated_r11g11b10 "BringUp.*" NX_R11G11B10_EMULATE=1 NX_UBWC_FLAGS=0)
nx_vk_device_test(pool_failure "PoolFailure.*")
nx_vk_device_test(bring_up_no_gpu "NoDevice.*" NX_GPU=7 VK_DRIVER_FILES=/nonexistent/icd.json)
nx_vk_device_test(ring_pipelined "Ring.*")
nx_vk_device_test(ring_pipelined_3 "Ring.*" NX_PIPELINED=3)
nx_vk_device_test(ring_no_split "Ring.*" NX_PIPELINED_NO_SPLIT=1)
nx_vk_device_test(ring_async "Ring.*" NX_ASYNC_GPU=1)
nx_vk_device_test(ring_async_9 "Ring.*" NX_ASYNC_GPU=9 NX_PIPELINED=0)
nx_vk_device_test(ring_async_compute_wait "Ring.*" NX_ASYNC_GPU=1 NX_ASYNC_COMPUTE_WAIT=1)
nx_vk_device_test(ring_cb_reset "Ring.*" NX_CB_RESET=1)
nx_vk_device_test(ring_no_janitor "Ring.*" NX_JANITOR=0)
nx_vk_device_test(ring_chunks "Ring.*" NX_SUBMIT_CHUNK_DRAWS=2)
nx_vk_device_test(ring_busy_profile "Ring.*" NX_GPU_PROFILE=3)
nx_vk_device_test(ring_uncached "Ring.*" NX_RING_CACHED=0)
nx_vk_device_test(sync "Sync.*" NX_PIPELINED=0)
nx_vk_device_test(hang "Hang.*")
nx_vk_device_test(submit_pipelined "Submit.*")
nx_vk_device_test(submit_no_split "Submit.*" NX_PIPELINED_NO_SPLIT=1)
nx_vk_device_test(submit_async "Submit.*" NX_ASYNC_GPU=2)
nx_vk_device_test(submit_sync "Submit.*" NX_PIPELINED=0)
nx_vk_device_test(submit_profile "Submit.*" NX_GPU_PROFILE=1)
# Threads that never stop: the process ends at once after its results.
target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/end_at_once.cpp)
