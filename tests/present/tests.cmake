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
nx_lavapipe_test(present vsync_change "VsyncChange.*")
nx_lavapipe_test(present vsync_case "Vsync.*" NX_VSYNC=Off NX_TEST_PRESENT_MODE=MAILBOX)
nx_lavapipe_test(present fxaa "Fxaa.*" NX_FXAA=1 NX_DUMP_FRAMES=1 NX_DUMP_PRESENTED=1)
nx_lavapipe_test(present fxaa_model "FxaaModel.*" NX_FXAA=1)
nx_lavapipe_test(present fsr "Fsr.*" NX_FSR=1 NX_DUMP_FRAMES=1 NX_DUMP_PRESENTED=1)
nx_lavapipe_test(present pass "PresentPass.*" NX_PRESENT_PASS=1 NX_DUMP_FRAMES=1 NX_DUMP_PRESENTED=1)
nx_lavapipe_test(present pass_shapes "PresentPassShapes.*" NX_PRESENT_PASS=1 NX_OVERLAY_DEMO=1 NX_DUMP_FRAMES=1
                 NX_DUMP_PRESENTED=1)
foreach(degrees 90 180 270)
  nx_lavapipe_test(present test_${degrees} "PresentTest.*" NX_PRESENT_PASS=1 NX_HEADLESS=1
                   NX_PRESENT_TEST=640x360:${degrees} NX_DUMP_FRAMES=1)
endforeach()
nx_lavapipe_test(present headless "Headless.*" NX_HEADLESS=1 NX_DUMP_FRAMES=1)
nx_lavapipe_test(present dump_fsr "DumpFsr.*" NX_FSR=1 NX_DUMP_FSR=1 NX_DUMP_FRAMES=1)
nx_lavapipe_test(present ui_frame "UiFrame.*" NX_DUMP_PREP=1 NX_DUMP_PRESENTED=1)
add_test(NAME present_logic COMMAND ${target} --gtest_filter=Logic.*)
# The published FSR 1 shaders, only as the reference ours are compared with: compiled
# when the headers are found (NX_FSR1_DIR), never needed by the build.
set(NX_FSR1_DIR "" CACHE PATH "the FidelityFX FSR 1 headers, for the reference test")
set(fsr1_dir ${NX_FSR1_DIR})
foreach(candidate ${CMAKE_SOURCE_DIR}/../shared/fsr1 ${CMAKE_SOURCE_DIR}/../../shared/fsr1)
  if(NOT fsr1_dir AND EXISTS ${candidate}/ffx_fsr1.h)
    set(fsr1_dir ${candidate})
  endif()
endforeach()
if(fsr1_dir AND EXISTS ${fsr1_dir}/ffx_fsr1.h AND EXISTS ${fsr1_dir}/ffx_a.h)
  find_program(NX_GLSLANG glslangValidator REQUIRED)
  set(present_gen ${CMAKE_CURRENT_BINARY_DIR}/present_gen)
  file(MAKE_DIRECTORY ${present_gen})
  foreach(ref fsr_easu_ref fsr_rcas_ref)
    add_custom_command(OUTPUT ${present_gen}/${ref}.h
      COMMAND ${NX_GLSLANG} -V --target-env vulkan1.3 -I${fsr1_dir} --vn k_${ref} -o ${present_gen}/${ref}.h
              ${CMAKE_CURRENT_LIST_DIR}/glsl/${ref}.comp > /dev/null
      DEPENDS ${CMAKE_CURRENT_LIST_DIR}/glsl/${ref}.comp ${fsr1_dir}/ffx_fsr1.h VERBATIM)
    target_sources(${target} PRIVATE ${present_gen}/${ref}.h)
  endforeach()
  target_include_directories(${target} PRIVATE ${present_gen})
  # Their constant setup, compiled as the C it is (its warnings are not ours).
  set(fsr1_con ${CMAKE_CURRENT_LIST_DIR}/fsr1/fsr1_constants.c)
  target_sources(${target} PRIVATE ${fsr1_con})
  set_source_files_properties(${fsr1_con} PROPERTIES COMPILE_OPTIONS "-w" INCLUDE_DIRECTORIES "${fsr1_dir}")
  target_compile_definitions(${target} PRIVATE NX_FSR1_REFERENCE=1)
endif()
nx_lavapipe_test(present fsr_reference "FsrReference.*" NX_FSR=1)
# Threads that never stop: the process ends at once after its results.
target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/end_at_once.cpp)
