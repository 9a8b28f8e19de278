# The overlay over the presented picture on Mesa's CPU device under the validation
# layer, each entry on a private Xvfb whose screen is written to a file.
foreach(corner 0 1 2 3)
  nx_lavapipe_test(overlay_vk corner_${corner} "OverlayCorner.*" NX_TEST_CORNER=${corner} NX_DUMP_FRAMES=1
                   NX_DUMP_PRESENTED=1)
endforeach()
nx_lavapipe_sync_test(overlay_vk corner_blit_sync "OverlayCorner.*" NX_TEST_CORNER=0 NX_DUMP_FRAMES=1
                      NX_DUMP_PRESENTED=1 NX_PIPELINED=0)
nx_lavapipe_test(overlay_vk toast "OverlayToast.*" NX_DUMP_FRAMES=1 NX_DUMP_PRESENTED=1)
nx_lavapipe_test(overlay_vk prep "OverlayPrep.*" NX_DUMP_PREP=1 NX_DUMP_PRESENTED=1)
nx_lavapipe_sync_test(overlay_vk script "OverlayScript.*" NX_DUMP_FRAMES=1 NX_DUMP_PRESENTED=1)
nx_lavapipe_test(overlay_vk off "OverlayOff.*" NX_IMGUI_MENU=0 NX_DUMP_FRAMES=1 NX_DUMP_PRESENTED=1)
nx_lavapipe_test(overlay_vk resize "OverlayResize.*")
nx_lavapipe_test(overlay_vk vsync "OverlayVsync.*")
nx_lavapipe_test(overlay_vk format "OverlayFormat.*")
# Threads that never stop: the process ends at once after its results.
target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/end_at_once.cpp)
