# The synthetic game library and what tests need around it.
#
#   orbel_game        the library "orbel_game.so" built from lib/*.cpp (grow it by
#                     adding files there, see lib/guest.h)
#   nx_test_gamedata  fixture for any test folder: nx::test::write_game_data(dir)
#                     (tests/gamelib/data/game_data.h); link it and depend on orbel_game
#   nx_gamelib_gen    writes a data folder; the build runs it into build/demo/data
#   test_gamelib      the binding tests (only the .cpp files directly in this folder)
set(gamelib_dir ${CMAKE_CURRENT_SOURCE_DIR}/gamelib)

# test_gamelib takes only this folder's own files; the subfolders build the targets below.
get_target_property(gamelib_test_srcs ${target} SOURCES)
list(FILTER gamelib_test_srcs EXCLUDE REGEX "/gamelib/(lib|data|bad)/")
set_target_properties(${target} PROPERTIES SOURCES "${gamelib_test_srcs}")

function(nx_guest_library name)
  add_library(${name} SHARED ${ARGN})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden
                                           VISIBILITY_INLINES_HIDDEN ON
                                           LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/gamelib)
endfunction()

file(GLOB_RECURSE orbel_game_srcs CONFIGURE_DEPENDS ${gamelib_dir}/lib/*.cpp)
nx_guest_library(orbel_game ${orbel_game_srcs})
nx_guest_library(bad_gamelib ${gamelib_dir}/bad/bad_gamelib.cpp)
nx_guest_library(no_bind_gamelib ${gamelib_dir}/bad/no_bind.cpp)

add_library(nx_test_gamedata STATIC ${gamelib_dir}/data/game_data.cpp ${gamelib_dir}/data/scene_shaders.cpp
                             ${gamelib_dir}/data/scene_full_shaders.cpp ${gamelib_dir}/data/scene_trace_shaders.cpp)
target_include_directories(nx_test_gamedata PUBLIC ${CMAKE_SOURCE_DIR})
# The scene's stages, compiled into the data folder writer.
file(GLOB gamelib_glsl CONFIGURE_DEPENDS ${gamelib_dir}/data/glsl/*)
nx_spirv_headers(nx_test_gamedata ${CMAKE_CURRENT_BINARY_DIR}/gamelib_gen ${gamelib_glsl})
nx_test_paths(nx_test_gamedata NX_GAMELIB_BUILD_PATH "$<TARGET_FILE:orbel_game>")
add_dependencies(nx_test_gamedata orbel_game)

add_executable(nx_gamelib_gen ${gamelib_dir}/data/gen_main.cpp)
target_link_libraries(nx_gamelib_gen PRIVATE nx_core nx_test_gamedata)

# The program's demo data folder.
set(demo_data ${CMAKE_BINARY_DIR}/demo/data)
add_custom_command(
  OUTPUT ${demo_data}/analysis/main.bin ${demo_data}/analysis/sdk.bin ${demo_data}/game/orbel_game.so
         ${demo_data}/extract/romfs/demo/greeting.txt ${demo_data}/shader_programs.bin
  COMMAND nx_gamelib_gen ${demo_data} $<TARGET_FILE:orbel_game>
  DEPENDS nx_gamelib_gen orbel_game $<TARGET_FILE:orbel_game>
  COMMENT "Writing the demo data folder")
add_custom_target(demo_data ALL DEPENDS ${demo_data}/analysis/main.bin)

target_link_libraries(${target} PRIVATE nx_test_gamedata)
add_dependencies(${target} orbel_game bad_gamelib no_bind_gamelib)
nx_test_paths(${target} NX_BAD_GAMELIB_PATH "$<TARGET_FILE:bad_gamelib>"
              NX_NO_BIND_GAMELIB_PATH "$<TARGET_FILE:no_bind_gamelib>")
gtest_discover_tests(${target} DISCOVERY_TIMEOUT ${NX_DISCOVERY_TIMEOUT})
nx_whole_program()
