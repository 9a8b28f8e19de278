# The present pass's shaders, compiled to SPIR-V at build time and embedded.
file(GLOB vk_shader_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/vk/shaders/*)
nx_spirv_headers(nx_core ${CMAKE_BINARY_DIR}/vk_shaders ${vk_shader_srcs})
