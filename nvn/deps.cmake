# Shaders of our own, compiled to SPIR-V at build time and embedded.
file(GLOB nvn_shader_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/nvn/resources/shaders/*)
nx_spirv_headers(nx_core ${CMAKE_BINARY_DIR}/nvn_shaders ${nvn_shader_srcs})
