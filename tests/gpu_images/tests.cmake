# GPU images on Mesa's CPU device under the validation layer. Switches are read once,
# so each variant is an entry of its own with a private runtime folder and log.
nx_lavapipe_test(gpu_images images "Images.*:Lifetime.*:Views.*")
nx_lavapipe_test(gpu_images images_1d "Images.*" NX_1D_IMAGES=1)
nx_lavapipe_test(gpu_images no_reuse "Lifetime.*" NX_IMAGE_REUSE=0)
nx_lavapipe_test(gpu_images storage_refused "StorageRefused.*")
nx_lavapipe_test(gpu_images spill "Placement.*" NX_VRAM_IMAGE_BUDGET_GB=0.5)
nx_lavapipe_test(gpu_images no_spill "Placement.*" NX_VRAM_IMAGE_BUDGET_GB=0.5 NX_NO_SHARED_VRAM_FALLBACK=1)
nx_lavapipe_test(gpu_images refresh "Refresh.*" NX_REFRESH_SCALED_RT=1)
nx_lavapipe_test(gpu_images shadow_alias "Shadow.*" NX_SHADOW_OVERLAP_ALIAS=1)
# Threads that never stop: the process ends at once after its results.
target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/end_at_once.cpp)
