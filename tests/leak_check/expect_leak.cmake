# cmake -DPROGRAM=<test_leak_check> -P expect_leak.cmake: passes when the program's
# deliberate leak is reported and fails the program, and the leak it has a system library
# make is suppressed.
foreach(need "ASAN_OPTIONS=detect_leaks=1" "LSAN_OPTIONS=suppressions=")
  string(REGEX MATCH "^[A-Z_]+" var "${need}")
  string(REGEX REPLACE "^[A-Z_]+=" "" want "${need}")
  string(FIND "$ENV{${var}}" "${want}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the lane's environment lacks ${want} in ${var} (\"$ENV{${var}}\")")
  endif()
endforeach()
execute_process(COMMAND ${PROGRAM} --gtest_filter=LeakCheck.* RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "the deliberate leak did not fail the program:\n${out}${err}")
endif()
foreach(pattern
    "ERROR: LeakSanitizer: detected memory leaks"
    "Direct leak of 48 byte\\(s\\) in 1 object\\(s\\)"
    "in [^\n]*leak_on_purpose[^\n]*leak_test\\.cpp:[0-9]+"
    # Ours alone: libXext's was suppressed.
    "SUMMARY: AddressSanitizer: 48 byte\\(s\\) leaked in 1 allocation\\(s\\)")
  if(NOT err MATCHES "${pattern}")
    message(FATAL_ERROR "no \"${pattern}\" in the program's report (exit ${rc}):\n${out}${err}")
  endif()
endforeach()
message(STATUS "the deliberate leak was reported (exit ${rc})")
