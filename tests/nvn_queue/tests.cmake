# Queue submission, syncs, windows, present pacing and single-command replay; each test
# runs in a process of its own. The switches are read once, so their variants are
# entries of their own. Tests that submit or present bring the Vulkan device up: they
# run on Mesa's CPU driver under the validation layer.
target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/nvn_front/nvn_guest_fixture.cpp
                                 ${CMAKE_SOURCE_DIR}/tests/support/end_at_once.cpp)
target_link_libraries(${target} PRIVATE nx_test_gamedata)
add_dependencies(${target} orbel orbel_game)
nx_test_paths(${target} NX_ORBEL_PATH "$<TARGET_FILE:orbel>")
set(nx_plain_tests "-FrameCapSwitch.*:RasterDynamicSwitch.*:QueueGuest.*:WindowGuest.*:QueueThread.*:SubmitWaits.*:RasterDynamicDevice.*:ProbeSwitch.*:ProbeLog.*:DemoFrames.*:QueueGuestSwitch.*:DeferredReplay.*:ReplayLog.*:QueueThreadSnapshot.*:FrameTraceDemo.*:FrameStepDemo.*")
gtest_discover_tests(${target} DISCOVERY_TIMEOUT ${NX_DISCOVERY_TIMEOUT}
  TEST_FILTER "${nx_plain_tests}")
nx_whole_program(${nx_plain_tests})
foreach(variant "ForcedCapOfUnknownValueGives60|NX_FPS_CAP=75" "CapIs30UntilTheFrame|NX_FPS_CAP_UNTIL=300"
                "LimitOf60IsIgnored|NX_FPS_LIMIT=60" "LimitOf90IsTaken|NX_FPS_LIMIT=90")
  string(REPLACE "|" ";" parts ${variant})
  list(GET parts 0 test)
  list(GET parts 1 env)
  add_test(NAME FrameCapSwitch.${test} COMMAND ${target} --gtest_filter=FrameCapSwitch.${test})
  set_tests_properties(FrameCapSwitch.${test} PROPERTIES ENVIRONMENT ${env})
endforeach()
foreach(variant "EqualSlackLowersTheBiasForEqualDrawsWithoutWrites|NX_EQUAL_SLACK=2"
                "OldStencilIgnoresTheGuestValues|NX_OLD_STENCIL=1")
  string(REPLACE "|" ";" parts ${variant})
  list(GET parts 0 test)
  list(GET parts 1 env)
  add_test(NAME RasterDynamicSwitch.${test} COMMAND ${target} --gtest_filter=RasterDynamicSwitch.${test})
  set_tests_properties(RasterDynamicSwitch.${test} PROPERTIES ENVIRONMENT ${env})
endforeach()
add_test(NAME NX_OLD_STENCIL.RasterDynamic COMMAND ${target} --gtest_filter=RasterDynamic.*)
set_tests_properties(NX_OLD_STENCIL.RasterDynamic PROPERTIES ENVIRONMENT NX_OLD_STENCIL=1)

nx_lavapipe_test(nvn_queue submit_reports "QueueGuest.*")
nx_lavapipe_test(nvn_queue windows_rotate "WindowGuest.TexturesRotate*")
nx_lavapipe_test(nvn_queue windows_refused "WindowGuest.TextureCounts*")
nx_lavapipe_test(nvn_queue acquire_disarms "WindowGuest.AcquireDisarms*")
nx_lavapipe_test(nvn_queue acquire_disarms_async "WindowGuest.AcquireDisarms*" NX_ASYNC_GPU=1)
# Headless: the pacing is measured alone, without a swapchain present after each wait.
nx_lavapipe_test(nvn_queue presents "WindowGuest.Presents*" NX_HEADLESS=1)
nx_lavapipe_test(nvn_queue thread_sync_wait "QueueThread.SyncWait*" NX_REPLAY_THREAD=1)
nx_lavapipe_test(nvn_queue thread_sync_loose "QueueThread.SyncWait*" NX_REPLAY_THREAD=1 NX_SYNC_LOOSE=1)
nx_lavapipe_test(nvn_queue thread_order "QueueThread.JobsRunInOrder*" NX_REPLAY_THREAD=1)
nx_lavapipe_test(nvn_queue submit_waits "SubmitWaits.*")
nx_lavapipe_test(nvn_queue raster_dynamic "RasterDynamicDevice.*")
nx_lavapipe_test(nvn_queue raster_dynamic_slack "RasterDynamicDevice.*" NX_EQUAL_SLACK=2 NX_DEPTH_BIAS_UNITS=2)
add_test(NAME ProbeSwitch.MaxIntervalIsImposedWhateverTheCap COMMAND ${target}
         --gtest_filter=ProbeSwitch.MaxIntervalIsImposedWhateverTheCap)
set_tests_properties(ProbeSwitch.MaxIntervalIsImposedWhateverTheCap PROPERTIES ENVIRONMENT NX_MAX_INTERVAL=3)
# Tests that read their own log run with a log and data folder of their own.
nx_lavapipe_test(nvn_queue probe_log "ProbeLog.*:ReplayLog.*")
nx_lavapipe_test(nvn_queue demo_frames "DemoFrames.*")
nx_lavapipe_test(nvn_queue demo_frames_thread "DemoFrames.*" NX_REPLAY_THREAD=1)
nx_lavapipe_test(nvn_queue thread_epoch "QueueThread.TextureReinitialised*" NX_REPLAY_THREAD=1)
nx_lavapipe_test(nvn_queue nvn_lists "QueueGuestSwitch.*" NX_NVN_LISTS=1)
nx_lavapipe_test(nvn_queue deferred_replay "DeferredReplay.*")
nx_lavapipe_test(nvn_queue thread_present_ring "QueueThread.PresentWaits*" NX_REPLAY_THREAD=1)
nx_lavapipe_test(nvn_queue thread_snapshot "QueueThreadSnapshot.*" NX_REPLAY_THREAD=1 NX_DEFERRED_BINDS=1
                 NX_DEFERRED_SNAPSHOT=1)
nx_lavapipe_test(nvn_queue frametrace "FrameTraceDemo.*" NX_FRAMETRACE=1)
nx_lavapipe_test(nvn_queue frame_step_demo "FrameStepDemo.*" NX_FPS_CAP=30)
