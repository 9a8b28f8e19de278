# The bridge's rules on fakes need no device.
set(nx_plain_tests "Wrappers.*:Choice.*:Families.*:DebugCallbacks.*:Enumerate.*:Screenshots.*:Queues.*:PresentChain.*")
gtest_discover_tests(${target} TEST_FILTER "${nx_plain_tests}"
                     DISCOVERY_TIMEOUT ${NX_DISCOVERY_TIMEOUT})
nx_whole_program(${nx_plain_tests})
# On Mesa's CPU device: bring-up and the bridge's bootstrap happen once per process, so
# each order is an entry of its own.
nx_lavapipe_test(vk_bridge guest_first "Bridge.*")
nx_lavapipe_test(vk_bridge renderer_first "RendererFirst.*")
# Swapchains drawn and presented by the guest; presents 2 and 5 are captured.
nx_lavapipe_test(vk_bridge swapchain "Swapchain.*" NX_SCREENSHOT=2,5)
# Stale surface and swapchain handles, and the virtual images the guest holds.
nx_lavapipe_test(vk_bridge handles "Handles.*")
# Commands of extensions and Vulkan versions the guest's objects lack, answered by the
# bridge; nothing reaches a queue, so no synchronization twin.
nx_lavapipe_entry(vk_bridge offers "Offers.*" FALSE)
# The stand-in loader of tests/vk_device fails the second window surface.
nx_lavapipe_test(vk_bridge surface_lost "SurfaceLost.*" NX_TEST_VK_FAIL=vkCreateXlibSurfaceKHR:2
                 LD_LIBRARY_PATH=${CMAKE_CURRENT_BINARY_DIR}/vk_device_failing_loader)
add_dependencies(${target} nx_failing_loader)
# The guest's validation switch; the one error it provokes is expected, so the run's
# validation log is not checked.
nx_lavapipe_entry(vk_bridge validation "Validation.*" FALSE NX_VK_VALIDATION=1 NX_TEST_VALIDATION_LOG=)
add_library(nx_empty_loader SHARED ${CMAKE_CURRENT_LIST_DIR}/empty_loader/empty_loader.cc)
set_target_properties(nx_empty_loader PROPERTIES OUTPUT_NAME vulkan PREFIX lib SUFFIX .so.1 NO_SONAME ON
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/vk_bridge_empty_loader)
add_dependencies(${target} nx_empty_loader)
nx_test_paths(${target} NX_EMPTY_LOADER_DIR "${CMAKE_CURRENT_BINARY_DIR}/vk_bridge_empty_loader")
add_test(NAME vk_bridge_no_loader COMMAND ${target} --gtest_filter=NoLoader.*)
# The demo game's own Vulkan through the program (NX_DEMO_SCENARIO=vk).
target_link_libraries(${target} PRIVATE nx_test_gamedata)
add_dependencies(${target} orbel orbel_game)
nx_test_paths(${target} NX_ORBEL_PATH "$<TARGET_FILE:orbel>")
nx_lavapipe_test(vk_bridge demo "VkDemo.*")
# The present pass on the renderer's device, off screen.
nx_lavapipe_test(vk_bridge present_pass "PresentPass.*")
target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/window/background.cpp)
# A 640x360 game window on a private 800x400 display, resized with xdotool.
nx_lavapipe_test(vk_bridge resize "Resize.*")
