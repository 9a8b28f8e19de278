# The input poller with SDL virtual gamepads; each test runs in a process of its own.
# The keyboard test moves keyboard focus, which is the whole display's: it runs on an X
# server of its own.
gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_FILTER "-KeyboardX11.*")
add_test(NAME input_keyboard_xvfb
         COMMAND xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" $<TARGET_FILE:${target}>
                 --gtest_filter=KeyboardX11.*)
