# The help text names the README of the tree the program was built from.
set_source_files_properties(${CMAKE_SOURCE_DIR}/launcher/command_line.cpp PROPERTIES
  COMPILE_DEFINITIONS NX_README_PATH="${CMAKE_SOURCE_DIR}/README.md")
