# The AddressSanitizer lane's check of itself: a program that leaks on purpose must end
# with LeakSanitizer's report, a symbolised frame of ours and a failing exit, under the
# same environment as every test of the lane, and the leak it has libXext make must not
# be reported.
if(NX_SANITIZE STREQUAL "address")
  add_test(NAME leak_check_lane_reports_our_leak
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -P ${CMAKE_CURRENT_LIST_DIR}/expect_leak.cmake)
endif()
