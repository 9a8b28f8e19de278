# Command-list replay, upload deduplication, render passes and clears; the Vulkan tests
# run on Mesa's CPU driver under the validation layer. Switches are read once, so each
# variant is an entry of its own; tests that count run-wide log lines have one too.

# Shaders of the test programs: tests/replay/glsl/<name>.<stage> becomes the SPIR-V array
# k_<name>_<stage> in the generated header <name>_<stage>.h.
file(GLOB replay_glsl CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/glsl/*)
nx_spirv_headers(${target} ${CMAKE_CURRENT_BINARY_DIR}/replay_gen ${replay_glsl})

nx_lavapipe_test(replay lists "ReplayLists.*:ReplayState.*-ReplayLists.Unknown*")
nx_lavapipe_test(replay unknown_handles "ReplayLists.Unknown*")
nx_lavapipe_test(replay no_call_table "ReplayListsNoTable.*" NX_CALL_TABLE=0)
nx_lavapipe_test(replay trace_cmds "ReplayListsTrace.*" NX_TRACE_CMDS=0)
nx_lavapipe_test(replay dedup "Dedup.*:DriverConstants.*:RingZeros.*:RingBlock.*")
nx_lavapipe_test(replay no_dedup "DedupOff.*" NX_NO_DEDUP=1)
nx_lavapipe_test(replay passes "Passes.*:PassTest.*-Passes.Scissored*:PassTest.PassesIntoCubes*")
nx_lavapipe_test(replay render_pass_objects "Passes.*:ClearSwitch.Every*:Placeholder.MadeFor*-Passes.Scissored*" NX_RENDER_PASS_OBJECTS=1 NX_INTEL_PLACEHOLDER_COLOR=1)
nx_lavapipe_test(replay passes_sync "Passes.*-Passes.Scissored*" NX_PIPELINED=0)
nx_lavapipe_test(replay undefined_load "Passes.FreshTargets*" NX_UNDEFINED_LOAD=1)
nx_lavapipe_test(replay targets_break "Passes.TargetSwitches*" NX_TARGETS_BREAK=1)
nx_lavapipe_test(replay no_pass_barrier "Passes.*-Passes.Scissored*" NX_NO_PASS_BARRIER=1)
nx_lavapipe_test(replay pass_barrier_narrow "Passes.FreshTargets*:Passes.ClearsBecome*" NX_PASS_BARRIER_NARROW=1)
nx_lavapipe_test(replay trace_cubes "PassTest.PassesIntoCubes*" NX_TRACE_CUBES=0)
nx_lavapipe_test(replay clears_scissor "Passes.Scissored*" NX_CLEARS_SCISSOR=1)
nx_lavapipe_test(replay clear_switch_default "ClearSwitch.EverySwitch*")
nx_lavapipe_test(replay eager_clears "ClearSwitch.EverySwitch*" NX_EAGER_CLEARS=1)
nx_lavapipe_test(replay transfer_clears "ClearSwitch.EverySwitch*" NX_TRANSFER_CLEARS=1)
nx_lavapipe_test(replay clears_no_mask "ClearSwitch.EverySwitch*" NX_CLEARS_NO_MASK=1)
nx_lavapipe_test(replay clears_pass "ClearSwitch.EverySwitch*" NX_CLEARS_PASS=1)
nx_lavapipe_test(replay clears_subset "ClearSwitch.*" NX_CLEARS_SUBSET=1)
nx_lavapipe_test(replay placeholder "Placeholder.MadeFor*" NX_INTEL_PLACEHOLDER_COLOR=1)
nx_lavapipe_test(replay placeholder_flushed "Placeholder.Replaced*" NX_INTEL_PLACEHOLDER_COLOR=1 NX_CLEARS_PASS=1)
nx_lavapipe_test(replay placeholder_flushed_objects "Placeholder.Replaced*" NX_INTEL_PLACEHOLDER_COLOR=1 NX_CLEARS_PASS=1
                 NX_RENDER_PASS_OBJECTS=1)
nx_lavapipe_test(replay demo_clear "DemoClear.*")
target_link_libraries(${target} PRIVATE nx_test_gamedata)
add_dependencies(${target} orbel orbel_game)
nx_test_paths(${target} NX_ORBEL_PATH "$<TARGET_FILE:orbel>")
nx_lavapipe_test(replay scenes "Scenes.*")
nx_lavapipe_test(replay scene_depth_only_placeholder "Scenes.DepthOnly*" NX_INTEL_PLACEHOLDER_COLOR=1 NX_CLEARS_PASS=1)
target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/nvn_front/nvn_guest_fixture.cpp)
# The draw scene against its plain-Vulkan reference, under each switch that changes how
# draws are recorded; and the demo drawing it.
nx_lavapipe_test(replay scene_draws "SceneDraws.*:SceneDemo.*" NX_DUMMY_MAGENTA=1)
nx_lavapipe_test(replay scene_draws_slow "SceneDraws.Frames*" NX_DUMMY_MAGENTA=1 NX_DRAW_SLOW=mehsu)
nx_lavapipe_test(replay scene_draws_no_set_cache "SceneDraws.Frames*" NX_DUMMY_MAGENTA=1 NX_SET_CACHE=0)
nx_lavapipe_test(replay scene_draws_no_dedup "SceneDraws.Frames*" NX_DUMMY_MAGENTA=1 NX_NO_DEDUP=1)
nx_lavapipe_test(replay scene_draws_pass_objects "SceneDraws.Frames*" NX_DUMMY_MAGENTA=1 NX_RENDER_PASS_OBJECTS=1)
nx_lavapipe_test(replay scene_draws_no_gpl "SceneDraws.Frames*" NX_DUMMY_MAGENTA=1 NX_GPL=0)
nx_lavapipe_test(replay scene_draws_sync "SceneDraws.Frames*" NX_DUMMY_MAGENTA=1 NX_PIPELINED=0)
nx_lavapipe_test(replay scene_draws_chunks "SceneDraws.Frames*" NX_DUMMY_MAGENTA=1 NX_SUBMIT_CHUNK_DRAWS=2)
nx_lavapipe_test(replay pool_memory "PoolMemory.*:PoolMemoryVk.*")
# Pipeline keys of draws and the bound-state cache.
nx_lavapipe_test(replay draw_key "DrawKey.*:DrawKeyPass.*")
nx_lavapipe_test(replay draw_key_placeholder "DrawKeyPass.DepthOnly*" NX_INTEL_PLACEHOLDER_COLOR=1)
nx_lavapipe_test(replay free_fs_depth "FreeFs.DepthLetter*" NX_FREE_FS=0123456789abcdef-d)
nx_lavapipe_test(replay free_fs_cull "FreeFs.CullLetter*" NX_FREE_FS=0123456789abcdefdc)
nx_lavapipe_test(replay shadow_coord_debug "ShadowCoordDebug.*" NX_SHADOW_COORD_DEBUG=1)
nx_lavapipe_test(replay bound "Bound.*:DrawViewport.*:DrawScissor.*-Bound.SlowState*")
nx_lavapipe_test(replay bound_slow "Bound.SlowState*" NX_DRAW_SLOW=s)
# Texture handles: resolution, the snapshot choice and the handle cache under each
# switch, and the textures a draw gathers.
nx_lavapipe_test(replay handles "HandleSplit.*:Handles.*:Gather.*:GatherVk.*-Handles.LetterH*")
nx_lavapipe_test(replay handles_mark_empty_old "Handles.SlotsResolve*" NX_MARK_EMPTY_OLD=1)
nx_lavapipe_test(replay handles_snapshot_shape "Handles.TheSnapshot*" NX_SNAPSHOT_SHAPE=1)
nx_lavapipe_test(replay handles_snapshot_memory_off "Handles.TheSnapshot*" NX_SNAPSHOT_SHAPE=1 NX_SNAPSHOT_MEMORY=0)
nx_lavapipe_test(replay handles_slow "Handles.LetterH*" NX_DRAW_SLOW=h)
# Draw inputs: vertex streams and index data; the slow-uploads zero stream and the vertex
# range check are read once, so each has an entry of its own.
nx_lavapipe_test(replay draw_inputs "DrawInputs.*:DrawInputsCheck.*")
nx_lavapipe_test(replay draw_inputs_slow_uploads "DrawInputs.TheZeroStream*" NX_DRAW_SLOW=u)
nx_lavapipe_test(replay check_verts "CheckVerts.*" NX_CHECK_VERTS=1)
# The draw recorder.
nx_lavapipe_test(replay draws "Draws.*:SamplingDraws.*")
# Remembered draws: frames drawn again, then changed, with the switch on and off; and the
# recorder's and the draw scene's tests with it on (it is on by default).
nx_lavapipe_test(replay remembered "Remembered.*" NX_REMEMBER_DRAWS=1)
nx_lavapipe_test(replay remembered_off "Remembered.*" NX_REMEMBER_DRAWS=0)
nx_lavapipe_test(replay draws_remembered "Draws.*:SamplingDraws.*" NX_REMEMBER_DRAWS=1)
nx_lavapipe_test(replay scene_draws_remembered "SceneDraws.*:SceneDemo.*" NX_DUMMY_MAGENTA=1 NX_REMEMBER_DRAWS=1)

# Compute-written ranges, write-backs and dispatches.
nx_lavapipe_test(replay written "Written.*:WriteBack.*:Dispatch.*")
nx_lavapipe_sync_test(replay written_sync_validation "Written.*:Dispatch.*")
nx_lavapipe_test(replay compute_separate "WrittenSeparate.*:Dispatch.IndirectCountsAComputeRange*" NX_COMPUTE_SEPARATE=1)
nx_lavapipe_test(replay write_back_whole "WriteBackWhole.*" NX_WRITE_BACK_WHOLE=1)
nx_lavapipe_test(replay write_back_all "Written.*:DispatchGpu.*" NX_WRITE_BACK_ALL=1)
nx_lavapipe_test(replay no_compute "NoCompute.*" NX_NO_COMPUTE=0)
nx_lavapipe_test(replay compute_gpu "DispatchGpu.*")
nx_lavapipe_sync_test(replay compute_gpu_sync_validation "DispatchGpu.*")
nx_lavapipe_test(replay compute_gpu_synchronous "DispatchGpu.*" NX_PIPELINED=0)
nx_lavapipe_test(replay compute_gpu_async "DispatchGpu.*" NX_ASYNC_GPU=1)
nx_lavapipe_test(replay compute_gpu_separate "DispatchGpu.*" NX_COMPUTE_SEPARATE=1)
# Pool memory unmapped by another thread during the replay that reads it.
nx_lavapipe_test(replay unmap_race "UnmapRaceGpu.*")
# A submission's work as a whole, under the hang limit a player's machine has. It times
# the CPU device, which under ThreadSanitizer runs a draw at the budget for longer than
# 20 s: that lane leaves it out (it shares nothing between threads).
if(NOT NX_SANITIZE STREQUAL "thread")
  nx_lavapipe_test(replay bounded_work "BoundedWork.*" NX_GPU_HANG_MS=2000)
endif()
# The full scene in every submission mode, on the replay thread, and kept apart.
nx_lavapipe_test(replay scene_full "SceneFull.*")
nx_lavapipe_sync_test(replay scene_full_sync_validation "SceneFull.*")
nx_lavapipe_test(replay scene_full_synchronous "SceneFull.*" NX_PIPELINED=0)
nx_lavapipe_test(replay scene_full_async "SceneFull.*" NX_ASYNC_GPU=1)
nx_lavapipe_test(replay scene_full_replay_thread "SceneFull.*" NX_REPLAY_THREAD=1)
nx_lavapipe_test(replay scene_full_separate "SceneFull.*" NX_COMPUTE_SEPARATE=1)
# The demo program drawing the full scene on a copy of its data folder.
nx_lavapipe_test(replay scene_full_demo "SceneFullDemo.*")
add_dependencies(${target} demo_data)
nx_test_paths(${target} NX_DEMO_DATA_PATH "${CMAKE_BINARY_DIR}/demo/data")
# Descriptor sets, support blocks and the set cache, each with dynamic uniform offsets
# (the default) and without (the _plain entries).
foreach(variant dynamic plain)
  if(variant STREQUAL "plain")
    set(suffix _plain)
    set(ubo NX_DYNAMIC_UBO=0)
  else()
    set(suffix "")
    set(ubo "")
  endif()
  nx_lavapipe_test(replay sets${suffix} "Sets.*:SetsFailure.*:SetsTextures.*:SetsKept.*" ${ubo})
  nx_lavapipe_test(replay sets_no_cache${suffix} "SetsFailure.*:SetsUncached.*" NX_SET_CACHE=0 ${ubo})
  nx_lavapipe_test(replay sets_slow_e${suffix} "SetsFailure.*:SetsSlow.*" NX_DRAW_SLOW=e ${ubo})
  nx_lavapipe_test(replay sets_slow_all${suffix} "SetsSlow.*:SetsUncached.*" NX_DRAW_SLOW=mehsu ${ubo})
  nx_lavapipe_test(replay sets_slow_unknown${suffix} "SetsSlow.*" NX_DRAW_SLOW=mq ${ubo})
  nx_lavapipe_test(replay sets_small_limits${suffix} "SetsSmallLimits.*" ${ubo})
  # Uniform blocks bound at their declared size, and at 4 KiB as before.
  nx_lavapipe_test(replay sets_unsized${suffix} "Sets.UniformBlocks*:Sets.GuestBuffers*" NX_UNIFORM_SIZED=0 ${ubo})
endforeach()
nx_lavapipe_test(replay sets_kept "SetsKept.*")
nx_lavapipe_test(replay sets_kept_sync "SetsKept.*" NX_PIPELINED=0)
# Remembered sets bound again, with dynamic offsets (the default) and without, and with
# blocks at dynamic offsets shared through the dedup table as before.
nx_lavapipe_test(replay sets_remembered "SetsRemembered.*")
nx_lavapipe_test(replay sets_remembered_plain "SetsRemembered.*" NX_DYNAMIC_UBO=0)
nx_lavapipe_test(replay sets_remembered_dedup "SetsRemembered.*" NX_UNIFORM_DIRECT=0)
nx_lavapipe_test(replay sets_dynamic "SetsDynamic.*" NX_DYNAMIC_UBO=1)
nx_lavapipe_test(replay sets_dynamic_default "SetsDynamic.*")
# The draw tests with each speed mechanism turned off.
foreach(off UNIFORM_SIZED DYNAMIC_UBO KEEP_SETS REMEMBER_DRAWS UNIFORM_DIRECT)
  string(TOLOWER ${off} off_name)
  nx_lavapipe_test(replay scene_draws_no_${off_name} "SceneDraws.*:SceneDemo.*" NX_DUMMY_MAGENTA=1 NX_${off}=0)
  nx_lavapipe_test(replay draws_no_${off_name} "Draws.*:SamplingDraws.*:Scenes.*" NX_${off}=0)
  nx_lavapipe_test(replay scene_full_no_${off_name} "SceneFull.*" NX_${off}=0)
endforeach()
# Ultrawide draw rules and draw diagnostics: the factor and switches are read once, so
# each setting is an entry of its own; pipelines are built inline, so no draw is skipped
# while its pipeline compiles.
nx_lavapipe_test(replay uw_plain "UwModel.*:UwDraws.*:UwScene.*" NX_ASYNC_PIPELINES=0)
nx_lavapipe_test(replay uw_wide "UwModel.*:UwDraws.*:UwScene.*" NX_ULTRAWIDE=2880x1080 NX_ASYNC_PIPELINES=0)
nx_lavapipe_test(replay uw_scale_list "UwModel.ShadersWith*" NX_UW_SCALE=00000000000000aa)
nx_lavapipe_test(replay uw_no_camera "UwDraws.Interface*:UwScene.*" NX_ULTRAWIDE=2880x1080 NX_UW_CAMERA=0 NX_ASYNC_PIPELINES=0)
nx_lavapipe_test(replay uw_learn "UwDraws.Interface*" NX_ULTRAWIDE=2880x1080 NX_UW_UI=learn NX_ASYNC_PIPELINES=0)
nx_lavapipe_test(replay uw_trace "UwTrace.Each*" NX_ULTRAWIDE=2880x1080 NX_UW_TRACE=1 NX_ASYNC_PIPELINES=0)
nx_lavapipe_test(replay uw_trace_ui "UwTrace.Each*" NX_ULTRAWIDE=2880x1080 NX_UW_TRACE_UI=1 NX_ASYNC_PIPELINES=0)
nx_lavapipe_test(replay uw_uniform_reads "UwTrace.Uniform*" NX_ULTRAWIDE=2880x1080 NX_UW_STOCK_TRACE=1
                 NX_UW_FLOWER_TEST=1 NX_UW_MAP_CARD_TEST=1 NX_UW_POWERUP_TEST=1 NX_ASYNC_PIPELINES=0)
nx_lavapipe_test(replay diag_keys "Diag.Programs*")
set(diag_runs ${CMAKE_CURRENT_BINARY_DIR}/replay_runs)
nx_lavapipe_test(replay diag_snap_before "Diag.BeforeDraw*" NX_SNAP_FS_BEFORE=b1937638a552be11 NX_SNAP_BEFORE_LIMIT=3
                 NX_SNAP_BEFORE_TRIGGER_FILE=${diag_runs}/diag_snap_before/trigger NX_ASYNC_PIPELINES=0)
nx_lavapipe_test(replay diag_snap_fs "Diag.AfterDraw*" NX_SNAP_FS=b1937638a552be11@40 NX_SNAP_FS_MAX=2 NX_ASYNC_PIPELINES=0)
nx_lavapipe_test(replay diag_dump_target "Diag.DrawsIntoTheNamed*" NX_DUMP_ON_TARGET=7e0000f000 NX_ASYNC_PIPELINES=0)
nx_lavapipe_test(replay diag_dump_fs "Diag.Environment*" NX_DUMP_ON_FS=b1937638a552be11 NX_DUMP_LIMIT=3
                 NX_DUMP_TRIGGER_FILE=${diag_runs}/diag_dump_fs/trigger NX_ASYNC_PIPELINES=0)
nx_lavapipe_test(replay diag_resolution "Diag.TheResolution*" NX_TRACE_RESOLUTION=0 NX_ASYNC_PIPELINES=0)
# GPU diagnostics: the switch texts, and each switch that records or changes draws in an
# entry of its own (the keys are those of the programs in gpu_diag_test.cpp); pipelines
# are made at the draw, so every draw shows.
add_test(NAME replay_diag_parse COMMAND ${target} --gtest_filter=DiagParse.*)
set(diag_fs_a 8e449de889b11533)
set(diag_fs_b 8217c12a3e2415d5)
nx_lavapipe_test(replay gpu_diag_keys "GpuDiag.Programs*")
nx_lavapipe_test(replay swap_fs "GpuDiag.Swap*" NX_SWAP_FS=${diag_fs_a}:${diag_fs_b} NX_ASYNC_PIPELINES=0)
nx_lavapipe_test(replay skip_fs "GpuDiag.Skip*-GpuDiag.SkipPrefix*" NX_SKIP_FS=0000000000000000,${diag_fs_a} NX_ASYNC_PIPELINES=0)
nx_lavapipe_test(replay skip_fs_prefix "GpuDiag.SkipPrefix*" NX_SKIP_FS=8e449de8 NX_ASYNC_PIPELINES=0)
foreach(value 1 01 1x)
  nx_lavapipe_test(replay gpu_profile_${value} "GpuDiag.ProfileCounts*" NX_GPU_PROFILE=${value} NX_ASYNC_PIPELINES=0)
endforeach()
nx_lavapipe_test(replay gpu_profile_2 "GpuDiag.ProfileOff*" NX_GPU_PROFILE=2 NX_ASYNC_PIPELINES=0)
nx_lavapipe_test(replay gpu_profile_empty "GpuDiag.ProfileOff*" NX_GPU_PROFILE= NX_ASYNC_PIPELINES=0)
# Frame signature and draw traces: each switch an entry of its own.
nx_lavapipe_test(replay frame_sig "TraceFnv.*:FrameSig.*" NX_FRAME_SIG=1)
nx_lavapipe_test(replay trace_skin "TraceLayout.*:SkinTrace.*-SkinTrace.OnlyThe*" NX_TRACE_SKIN=1)
nx_lavapipe_test(replay trace_skin_only "SkinTrace.OnlyThe*" NX_TRACE_SKIN=0000000000000000,1111222233334444)
nx_lavapipe_test(replay trace_nan "NanTrace.*:ComputeTrace.*" NX_TRACE_NAN=1)
nx_lavapipe_test(replay trace_passes "PassTrace.*" NX_TRACE_PASSES=0)
set(trace_fs_b 8217c12a3e2415d5)
nx_lavapipe_test(replay frame_sig_draws "TraceDraws.FrameSignature*" NX_FRAME_SIG=1 NX_ASYNC_PIPELINES=0)
nx_lavapipe_test(replay frame_sig_watch "TraceDraws.FrameSignature*" NX_FRAME_SIG=8e449d+ NX_ASYNC_PIPELINES=0)
nx_lavapipe_test(replay trace_draws "TraceDraws.Count*" NX_TRACE_DRAWS=0 NX_TRACE_COUNT=3 NX_TRACE_SAMPLERS=1
                 NX_TRACE_VERTS=1 NX_TRACE_VS_BLOCKS=1 NX_ASYNC_PIPELINES=0)
nx_lavapipe_test(replay trace_draws_filtered "TraceDraws.Filtered*" NX_TRACE_DRAWS=0 NX_TRACE_COUNT=1
                 NX_TRACE_TARGET=7e0000f000 NX_TRACE_FS_HASH=${trace_fs_b} NX_ASYNC_PIPELINES=0)
nx_lavapipe_test(replay trace_trigger "TraceDraws.ATrigger*" NX_TRACE_DRAWS=0
                 NX_TRACE_TRIGGER_FILE=${diag_runs}/trace_trigger/trigger)
nx_lavapipe_test(replay trace_huge "TraceDraws.Huge*:TraceDraws.Glyph*")
nx_lavapipe_test(replay trace_geometry "TraceDraws.Geometry*" NX_TRACE_DRAWS=0 NX_TRACE_GEOMETRY=1
                 NX_TRACE_GEOMETRY_DUMP=1)
foreach(probe SCENE_UNIFORMS CUBE_DRAWS SHADOWS SHADOW_AUX SHADOW_WRITES)
  string(TOLOWER ${probe} probe_name)
  nx_lavapipe_test(replay trace_${probe_name} "TraceDraws.EachProbe*" NX_TRACE_${probe}=0)
endforeach()
# The synthetic game's trace scene: the always-on lines alone, then under each switch.
nx_lavapipe_test(replay scene_trace "SceneTrace.*" NX_ASYNC_PIPELINES=0)
foreach(switch TRACE_SCENE_UNIFORMS TRACE_CUBE_DRAWS TRACE_SHADOWS TRACE_SHADOW_WRITES TRACE_SHADOW_AUX TRACE_SKIN
               TRACE_NAN TRACE_PASSES FRAME_SIG)
  string(TOLOWER ${switch} switch_name)
  nx_lavapipe_test(replay scene_${switch_name} "SceneTrace.*" NX_${switch}=0 NX_ASYNC_PIPELINES=0)
endforeach()
nx_lavapipe_test(replay frame_sig_demo "FrameSigDemo.*")
# Texture dumps at the addresses gpu_dump_test.cpp makes its textures at.
nx_lavapipe_test(replay dump_textures "GpuDump.Listed*" NX_DUMP_TARGET_EVERY=1
                 "NX_DUMP_TEXTURES=7e10000000,7E10000100 7e10000200, 0x7e10000300,7e10000400,7e10000500")
nx_lavapipe_test(replay dump_raw "GpuDump.Raw*" NX_DUMP_RAW=1 NX_DUMP_TARGET_EVERY=2 NX_DUMP_TEXTURES=7e10000000,7e10000300)
nx_lavapipe_test(replay dump_on_fs "GpuDump.Environment*" NX_DUMP_ON_FS=${diag_fs_a} NX_DUMP_ANY=1
                 NX_DUMP_TARGET_EVERY=1 NX_ASYNC_PIPELINES=0)
set(dump_frames_dir ${diag_runs}/dump_frames_file)
file(MAKE_DIRECTORY ${dump_frames_dir})
add_test(NAME replay_dump_frames_file COMMAND ${target} --gtest_filter=DumpFramesFile.*)
set_tests_properties(replay_dump_frames_file PROPERTIES ENVIRONMENT
  "NX_DATA_ROOT=${dump_frames_dir};NX_LOG=${dump_frames_dir}/nx.log")
# Draw snapshots: draw numbers count from the run's first draw; each crop in an entry.
nx_lavapipe_test(replay snap_draws "GpuSnap.Draws*:GpuSnap.Integer*" NX_SNAP_DRAWS=1,2 NX_ASYNC_PIPELINES=0)
nx_lavapipe_test(replay snap_raw "GpuSnap.RawInteger*" NX_SNAP_RAW=1)
set(crop_names quarter past_right nan negative)
set(crop_values "0.5,0.5,1,1" "1.5,0,1,1" "nan,0,1,1" "-1,0,2,2")
foreach(name value IN ZIP_LISTS crop_names crop_values)
  nx_lavapipe_test(replay snap_crop_${name} "GpuSnap.Crop*" NX_SNAP_DRAWS=1 NX_SNAP_CROP=${value} NX_ASYNC_PIPELINES=0)
endforeach()
nx_lavapipe_test(replay snap_follow_draw "GpuSnap.FollowByDraw*" NX_SNAP_FOLLOW=${diag_fs_a}@3 NX_SNAP_FOLLOW_COUNT=2
                 NX_SNAP_TRIGGER_FILE=${diag_runs}/snap_follow_draw/trigger NX_ASYNC_PIPELINES=0)
nx_lavapipe_test(replay snap_follow_frame "GpuSnap.FollowByFrame*" NX_SNAP_FOLLOW=${diag_fs_b}@f2
                 NX_SNAP_FOLLOW_COUNT=3 NX_ASYNC_PIPELINES=0)
# Raw: the files of the cap test are written without conversion. Its one submission
# copies 512 MiB of snapshots, which under ThreadSanitizer beside busy processes took the
# CPU's device past the usual minute: the hang limit is five.
nx_lavapipe_test(replay snap_cap "GpuSnap.QueuedSnapshots*" NX_SNAP_FOLLOW=${diag_fs_a}@0 NX_SNAP_FOLLOW_COUNT=5000
                 NX_SNAP_RAW=1 NX_ASYNC_PIPELINES=0 NX_GPU_HANG_MS=300000)
nx_lavapipe_test(replay snap_not_run "GpuSnap.ASubmission*" NX_SNAP_DRAWS=2 NX_GPU_PROFILE=1 NX_ZERO_DRAWS=1
                 NX_ASYNC_PIPELINES=0)
nx_lavapipe_test(replay snap_follow_switches "GpuSnap.FollowSwitches*" NX_SNAP_FOLLOW=${diag_fs_b}@0
                 NX_SNAP_FOLLOW_COUNT=2 NX_SNAP_FOLLOW_MAIN_TARGET=1 NX_SNAP_FOLLOW_SKIP_FS=${diag_fs_a}
                 NX_SNAP_FOLLOW_NOSNAP=1 NX_ASYNC_PIPELINES=0)
nx_lavapipe_test(replay zero_draws_stats "GpuDiag.ZeroDraws*" NX_ZERO_DRAWS=0 NX_DRAW_STATS=1 NX_NO_FRAME_LIMIT=1
                 NX_ASYNC_PIPELINES=0)
nx_lavapipe_test(replay zero_draws_quiet "GpuDiag.ZeroDraws*" NX_ZERO_DRAWS=1 NX_NO_FRAME_LIMIT=1 NX_ASYNC_PIPELINES=0)
