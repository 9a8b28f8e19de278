# GPU images on Mesa's CPU device under the validation layer. Switches are read once,
# so each variant is an entry of its own with a private runtime folder and log.
function(nx_gpu_images_test name filter)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/gpu_images_runs/${name})
  file(MAKE_DIRECTORY ${dir}/xdg)
  file(CHMOD ${dir}/xdg DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  file(WRITE ${dir}/vk_layer_settings.txt
    "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n"
    "khronos_validation.report_flags = error,warn\n"
    "khronos_validation.log_filename = ${dir}/validation.log\n")
  add_test(NAME gpu_images_${name} COMMAND ${target} --gtest_filter=${filter})
  set_tests_properties(gpu_images_${name} PROPERTIES RESOURCE_LOCK nx_vk_device ENVIRONMENT
    "VK_DRIVER_FILES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json;XDG_RUNTIME_DIR=${dir}/xdg;VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation;VK_LAYER_SETTINGS_PATH=${dir};NX_TEST_VALIDATION_LOG=${dir}/validation.log;NX_LOG=${dir}/nx.log;NX_DATA_ROOT=${dir};${ARGN}")
endfunction()

nx_gpu_images_test(images "Images.*:Lifetime.*:Views.*")
nx_gpu_images_test(images_1d "Images.*" NX_1D_IMAGES=1)
nx_gpu_images_test(no_reuse "Lifetime.*" NX_IMAGE_REUSE=0)
nx_gpu_images_test(storage_refused "StorageRefused.*")
nx_gpu_images_test(spill "Placement.*" NX_VRAM_IMAGE_BUDGET_GB=0.5)
nx_gpu_images_test(no_spill "Placement.*" NX_VRAM_IMAGE_BUDGET_GB=0.5 NX_NO_SHARED_VRAM_FALLBACK=1)
nx_gpu_images_test(refresh "Refresh.*" NX_REFRESH_SCALED_RT=1)
nx_gpu_images_test(shadow_alias "Shadow.*" NX_SHADOW_OVERLAP_ALIAS=1)
# Threads that never stop: the process ends at once after its results.
target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/end_at_once.cpp)
