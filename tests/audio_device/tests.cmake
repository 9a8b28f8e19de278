# The SDL2 audio device through SDL's disk driver, and the switches that keep it shut.
# Each entry has its own environment: the switches are read once per process.
set(audio_dev_dir ${CMAKE_CURRENT_BINARY_DIR}/audio_device)
file(MAKE_DIRECTORY ${audio_dev_dir})
add_test(NAME AudioDevice.Disk COMMAND ${target} --gtest_filter=AudioDevice.PlaysSubmittedBlocks*)
set_tests_properties(AudioDevice.Disk PROPERTIES ENVIRONMENT
  "SDL_AUDIODRIVER=disk;SDL_DISKAUDIOFILE=${audio_dev_dir}/disk.raw;AUDIO_TEST_FILE=${audio_dev_dir}/disk.raw")
add_test(NAME AudioDevice.Mute COMMAND ${target} --gtest_filter=AudioDevice.StaysShut)
set_tests_properties(AudioDevice.Mute PROPERTIES ENVIRONMENT
  "NX_MUTE=1;SDL_AUDIODRIVER=disk;SDL_DISKAUDIOFILE=${audio_dev_dir}/mute.raw")
add_test(NAME AudioDevice.Headless COMMAND ${target} --gtest_filter=AudioDevice.StaysShut)
set_tests_properties(AudioDevice.Headless PROPERTIES ENVIRONMENT
  "NX_HEADLESS=0;SDL_AUDIODRIVER=disk;SDL_DISKAUDIOFILE=${audio_dev_dir}/headless.raw")
add_test(NAME AudioDevice.NoSoundCard COMMAND ${target} --gtest_filter=AudioDevice.StaysShut)
set_tests_properties(AudioDevice.NoSoundCard PROPERTIES ENVIRONMENT "SDL_AUDIODRIVER=no-such-driver")
