# Presentation on Mesa's CPU device under the validation layer, each on a private Xvfb
# whose screen is written to a file. Switches are read once, so every route and word
# is an entry of its own.
nx_lavapipe_test(present blit "Blit.*" NX_DUMP_FRAMES=1 NX_DUMP_PRESENTED=1)
nx_lavapipe_test(present blit_sync "Blit.*" NX_DUMP_FRAMES=1 NX_DUMP_PRESENTED=1 NX_PIPELINED=0)
nx_lavapipe_test(present blit_async "Blit.*" NX_DUMP_FRAMES=1 NX_DUMP_PRESENTED=1 NX_ASYNC_GPU=1)
nx_lavapipe_test(present resize "Resize.*")
nx_lavapipe_test(present vsync_on "Vsync.*" NX_VSYNC=on NX_TEST_PRESENT_MODE=FIFO)
nx_lavapipe_test(present vsync_fast "Vsync.*" NX_VSYNC=fast NX_TEST_PRESENT_MODE=MAILBOX)
nx_lavapipe_test(present vsync_adaptive "Vsync.*" NX_VSYNC=adaptive NX_TEST_PRESENT_MODE=FIFO_RELAXED)
nx_lavapipe_test(present vsync_off "Vsync.*" NX_VSYNC=off NX_TEST_PRESENT_MODE=IMMEDIATE)
nx_lavapipe_test(present vsync_fifo "Vsync.*" NX_FIFO=0 NX_TEST_PRESENT_MODE=FIFO)
nx_lavapipe_test(present vsync_case "Vsync.*" NX_VSYNC=Off NX_TEST_PRESENT_MODE=MAILBOX)
nx_lavapipe_test(present fxaa "Fxaa.*" NX_FXAA=1 NX_DUMP_FRAMES=1 NX_DUMP_PRESENTED=1)
nx_lavapipe_test(present fsr "Fsr.*" NX_FSR=1 NX_DUMP_FRAMES=1 NX_DUMP_PRESENTED=1)
nx_lavapipe_test(present pass "PresentPass.*" NX_PRESENT_PASS=1 NX_DUMP_FRAMES=1 NX_DUMP_PRESENTED=1)
foreach(degrees 90 180 270)
  nx_lavapipe_test(present test_${degrees} "PresentTest.*" NX_PRESENT_PASS=1 NX_HEADLESS=1
                   NX_PRESENT_TEST=640x360:${degrees} NX_DUMP_FRAMES=1)
endforeach()
nx_lavapipe_test(present ui_frame "UiFrame.*" NX_DUMP_PREP=1 NX_DUMP_PRESENTED=1)
add_test(NAME present_logic COMMAND ${target} --gtest_filter=Logic.*)
# Threads that never stop: the process ends at once after its results.
target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/end_at_once.cpp)
