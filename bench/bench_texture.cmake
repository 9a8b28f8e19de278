# The texture benchmark runs astcenc's own decoder beside ours.
find_package(astcenc CONFIG REQUIRED)
target_link_libraries(bench_texture PRIVATE astcenc::astcenc)

# The ASTC blocks: a photograph (Debian's mate-backgrounds) compressed by astcenc -medium.
find_program(NX_ASTCENC_EXE astcenc)
set(nx_photo /usr/share/backgrounds/mate/nature/GreenMeadow.jpg)
if(NX_ASTCENC_EXE AND EXISTS ${nx_photo})
  set(nx_photo_dir ${CMAKE_CURRENT_BINARY_DIR}/astc_photo)
  set(nx_photo_files)
  foreach(fp 4x4 6x6 8x8 12x12)
    add_custom_command(OUTPUT ${nx_photo_dir}/photo_${fp}.astc
      COMMAND ${CMAKE_COMMAND} -E make_directory ${nx_photo_dir}
      COMMAND ${NX_ASTCENC_EXE} -cl ${nx_photo} ${nx_photo_dir}/photo_${fp}.astc ${fp} -medium -silent -j 2
      DEPENDS ${nx_photo} VERBATIM)
    list(APPEND nx_photo_files ${nx_photo_dir}/photo_${fp}.astc)
  endforeach()
  add_custom_target(bench_texture_photo DEPENDS ${nx_photo_files})
  add_dependencies(bench_texture bench_texture_photo)
  target_compile_definitions(bench_texture PRIVATE NX_ASTC_PHOTO_DIR="${nx_photo_dir}")
endif()

# astcenc built for AVX2, when the shared folder holds it: its symbols get a prefix so that
# it links beside Debian's build. Only this benchmark links it.
set(NX_ASTCENC_AVX2_DIR ${CMAKE_SOURCE_DIR}/../shared/astcenc-avx2 CACHE PATH
    "astcenc built for AVX2 (benchmark anchor)")
if(EXISTS ${NX_ASTCENC_AVX2_DIR}/libastcenc-avx2.a)
  set(nx_avx2_lib ${CMAKE_CURRENT_BINARY_DIR}/libastcenc-avx2-prefixed.a)
  add_custom_command(OUTPUT ${nx_avx2_lib}
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/rename_symbols.sh ${NX_ASTCENC_AVX2_DIR}/libastcenc-avx2.a
            ${nx_avx2_lib} nx_avx2_
    DEPENDS ${NX_ASTCENC_AVX2_DIR}/libastcenc-avx2.a ${CMAKE_CURRENT_SOURCE_DIR}/rename_symbols.sh
    VERBATIM)
  add_custom_target(bench_texture_avx2 DEPENDS ${nx_avx2_lib})
  add_dependencies(bench_texture bench_texture_avx2)
  target_link_libraries(bench_texture PRIVATE ${nx_avx2_lib} Threads::Threads)
  target_compile_definitions(bench_texture PRIVATE NX_ASTCENC_AVX2=1)
endif()
