# Texture contents on Mesa's CPU device under the validation layer, with the synthetic
# game loaded for its NVN format table (and its driver, for textures made through the
# guest's calls). Switches are read once, so each variant is an entry of its own.
target_link_libraries(${target} PRIVATE nx_test_gamedata)
target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/gpu_images/image_fixture.cpp
                                 ${CMAKE_SOURCE_DIR}/tests/texture/texture_fixtures.cpp
                                 ${CMAKE_SOURCE_DIR}/tests/nvn_front/nvn_guest_fixture.cpp
                                 ${CMAKE_SOURCE_DIR}/tests/support/end_at_once.cpp)
nx_lavapipe_test(gpu_upload main "Upload.*:Contents.*:TwinTest.*")
nx_lavapipe_test(gpu_upload astc_cpu "Upload.Astc*" NX_ASTC_CPU=1)
nx_lavapipe_test(gpu_upload bc_decoded "Upload.Bc*" NX_FORCE_BC_DECODE=1)
nx_lavapipe_test(gpu_upload r11_emulate "Upload.R11*" NX_R11G11B10_EMULATE=1)
nx_lavapipe_test(gpu_upload r11_narrow "Upload.R11*" NX_R11G11B10_EMULATE=1 NX_R11G11B10_NARROW=1)
nx_lavapipe_test(gpu_upload no_guard "Upload.Guard*" NX_NO_UPLOAD_GUARD=1)
nx_lavapipe_test(gpu_upload magenta "Contents.Compressible*" NX_ALIAS_MAGENTA=1)
nx_lavapipe_test(gpu_upload rt_upload "Contents.Compressible*" NX_RT_UPLOAD=1)
nx_lavapipe_test(gpu_upload trace_uploads "Upload.Trace*" NX_TRACE_UPLOADS=1)
nx_lavapipe_test(gpu_upload staging_ring "Upload.Staging*" NX_STAGING_RING=1)
nx_lavapipe_test(gpu_upload staging_min "Upload.Staging*" NX_STAGING_MIN=0)
nx_lavapipe_test(gpu_upload texels_reupload "Contents.Dirty*" NX_TEXELS_REUPLOAD=1)
nx_lavapipe_test(gpu_upload twin_off "TwinTest.*" NX_COMPARE_TWIN=0)
