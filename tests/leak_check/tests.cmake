# The AddressSanitizer lane's check of itself: a program that leaks on purpose must end
# with LeakSanitizer's report, a symbolised frame of ours and a failing exit, under the
# same environment as every test of the lane, and the leak it has libXext make must not
# be reported. Libraries closed at run time stay mapped until exit (the driver and layers
# the Vulkan loader unloads with its instance among them), so memory their globals hold
# is not reported either: those tests pass only with nothing reported at exit.
add_library(nx_kept_memory SHARED ${CMAKE_CURRENT_LIST_DIR}/kept_memory/kept_memory.cc)
set_target_properties(nx_kept_memory PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/leak_check_kept_memory)
add_dependencies(${target} nx_kept_memory)
nx_test_paths(${target} NX_KEPT_MEMORY_PATH "$<TARGET_FILE:nx_kept_memory>")
if(NX_SANITIZE STREQUAL "address")
  add_test(NAME leak_check_lane_reports_our_leak
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -P ${CMAKE_CURRENT_LIST_DIR}/expect_leak.cmake)
  nx_lavapipe_test(leak_check libraries_stay_loaded "Unloaded.*")
endif()
