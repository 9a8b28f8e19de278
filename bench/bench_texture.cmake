# The texture benchmark runs astcenc's own decoder beside ours.
find_package(astcenc CONFIG REQUIRED)
target_link_libraries(bench_texture PRIVATE astcenc::astcenc)
