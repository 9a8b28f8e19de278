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

nx_lavapipe_test(vk_device bring_up "BringUp.*")
nx_lavapipe_test(vk_device bring_up_gpl_off "BringUp.*" NX_GPL=0)
nx_lavapipe_test(vk_device bring_up_gpu_unmatched "BringUp.*" NX_GPU=7)
nx_lavapipe_test(vk_device bring_up_gpu_name "BringUp.*" NX_GPU=LLVMpipe)
nx_lavapipe_test(vk_device bring_up_emulated_r11g11b10 "BringUp.*" NX_R11G11B10_EMULATE=1 NX_UBWC_FLAGS=0)
nx_lavapipe_test(vk_device pool_failure "PoolFailure.*")
nx_lavapipe_test(vk_device bring_up_no_gpu "NoDevice.*" NX_GPU=7 VK_DRIVER_FILES=/nonexistent/icd.json)
nx_lavapipe_test(vk_device ring_pipelined "Ring.*")
nx_lavapipe_test(vk_device ring_pipelined_3 "Ring.*" NX_PIPELINED=3)
nx_lavapipe_test(vk_device ring_no_split "Ring.*" NX_PIPELINED_NO_SPLIT=1)
nx_lavapipe_test(vk_device ring_async "Ring.*" NX_ASYNC_GPU=1)
nx_lavapipe_test(vk_device ring_async_9 "Ring.*" NX_ASYNC_GPU=9 NX_PIPELINED=0)
nx_lavapipe_test(vk_device ring_async_compute_wait "Ring.*" NX_ASYNC_GPU=1 NX_ASYNC_COMPUTE_WAIT=1)
nx_lavapipe_test(vk_device ring_cb_reset "Ring.*" NX_CB_RESET=1)
nx_lavapipe_test(vk_device ring_no_janitor "Ring.*" NX_JANITOR=0)
nx_lavapipe_test(vk_device ring_chunks "Ring.*" NX_SUBMIT_CHUNK_DRAWS=2)
nx_lavapipe_test(vk_device ring_busy_profile "Ring.*" NX_GPU_PROFILE=3)
nx_lavapipe_test(vk_device ring_uncached "Ring.*" NX_RING_CACHED=0)
nx_lavapipe_test(vk_device ring_whole "Ring.*" NX_RING_RESTART=0)
nx_lavapipe_test(vk_device sync "Sync.*" NX_PIPELINED=0)
nx_lavapipe_test(vk_device hang "Hang.*")
nx_lavapipe_test(vk_device submit_pipelined "Submit.*")
nx_lavapipe_test(vk_device submit_no_split "Submit.*" NX_PIPELINED_NO_SPLIT=1)
nx_lavapipe_test(vk_device submit_async "Submit.*" NX_ASYNC_GPU=2)
nx_lavapipe_test(vk_device submit_sync "Submit.*" NX_PIPELINED=0)
nx_lavapipe_test(vk_device submit_profile "Submit.*" NX_GPU_PROFILE=1)
# Threads that never stop: the process ends at once after its results.
target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/end_at_once.cpp)
# Bring-up failures: children run with a stand-in loader first on the library path that
# fails one named Vulkan call and forwards the rest to the real loader.
find_library(NX_VULKAN_LOADER NAMES libvulkan.so.1 REQUIRED)
get_filename_component(nx_real_loader ${NX_VULKAN_LOADER} REALPATH)
add_library(nx_failing_loader SHARED ${CMAKE_CURRENT_LIST_DIR}/failing_loader/failing_loader.cc)
set_target_properties(nx_failing_loader PROPERTIES OUTPUT_NAME vulkan PREFIX lib SUFFIX .so.1 NO_SONAME ON
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/vk_device_failing_loader)
nx_test_paths(nx_failing_loader NX_REAL_VULKAN_LOADER "${nx_real_loader}")
target_link_libraries(nx_failing_loader PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(${target} nx_failing_loader)
nx_test_paths(${target} NX_FAILING_LOADER_DIR "${CMAKE_CURRENT_BINARY_DIR}/vk_device_failing_loader")
nx_lavapipe_test(vk_device bring_up_failures "BringUpFailure.*")
