# The help text names the README of the tree the program was built from: in a small
# generated file, since the path differs from clone to clone and a definition on the help
# text's own file made it miss the compiler cache in every fresh clone.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/generated/readme_path.cpp CONTENT
"// Made by launcher/deps.cmake.
namespace nx::launcher {
extern const char kReadmePath[] = \"${CMAKE_SOURCE_DIR}/README.md\";
}
")
target_sources(nx_core PRIVATE ${CMAKE_BINARY_DIR}/generated/readme_path.cpp)
