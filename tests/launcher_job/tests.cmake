# The setup job against stand-in kit scripts run by the system's python3.
add_executable(nx_job_driver ${CMAKE_CURRENT_SOURCE_DIR}/child/job_driver.cpp)
target_link_libraries(nx_job_driver PRIVATE nx_core)
add_dependencies(${target} nx_job_driver)
nx_test_paths(${target} NX_JOB_DRIVER_PATH "$<TARGET_FILE:nx_job_driver>"
              NX_KIT_DIR "${CMAKE_CURRENT_SOURCE_DIR}/launcher_job/kit")
gtest_discover_tests(${target} DISCOVERY_TIMEOUT ${NX_DISCOVERY_TIMEOUT})
nx_whole_program()
