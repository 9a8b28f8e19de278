# nx_lavapipe_test(<prefix> <name> <gtest filter> [VAR=value ...])
# CTest entry <prefix>_<name> running ${target} on Mesa's CPU Vulkan driver under the
# validation layer, with a private runtime folder, data folder, log and validation log
# (tests/support/vk_validation.h reads them). Switches are read once per process, so
# each variant is an entry of its own. In an uninstrumented build each entry has a twin,
# <prefix>_<name>_syncval (label "syncval"), that runs it with synchronization
# validation on: buffer, transfer and compute hazards fail it as errors do.
function(nx_lavapipe_entry prefix name filter sync)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${prefix}_runs/${name})
  file(MAKE_DIRECTORY ${dir}/xdg)
  file(CHMOD ${dir}/xdg DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  set(settings
    "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n"
    "khronos_validation.report_flags = error,warn\n"
    "khronos_validation.log_filename = ${dir}/validation.log\n")
  if(sync)
    list(APPEND settings
      "khronos_validation.enables = VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT\n")
  endif()
  string(JOIN "" settings ${settings})
  file(WRITE ${dir}/vk_layer_settings.txt "${settings}")
  add_test(NAME ${prefix}_${name} COMMAND ${target} --gtest_filter=${filter})
  # Entries run side by side: each has its own folders, and the tests that resize or
  # read back their window do it on a display of their own (tests/support/screen.h).
  set_tests_properties(${prefix}_${name} PROPERTIES ENVIRONMENT
    "VK_DRIVER_FILES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json;XDG_RUNTIME_DIR=${dir}/xdg;VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation;VK_LAYER_SETTINGS_PATH=${dir};NX_TEST_VALIDATION_LOG=${dir}/validation.log;NX_LOG=${dir}/nx.log;NX_DATA_ROOT=${dir};${ARGN}")
  # A file or folder a switch names may be another entry's too (a twin's trigger file, a
  # data folder one run leaves for the next): entries naming the same one take turns.
  set(locks "")
  foreach(arg ${ARGN})
    if(arg MATCHES "^[A-Za-z0-9_]+=(/.*)$")
      list(APPEND locks "nx_path:${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(locks)
    set_tests_properties(${prefix}_${name} PROPERTIES RESOURCE_LOCK "${locks}")
  endif()
endfunction()

function(nx_lavapipe_test prefix name filter)
  nx_lavapipe_entry(${prefix} ${name} ${filter} FALSE ${ARGN})
  if(NOT NX_SANITIZE)
    nx_lavapipe_entry(${prefix} ${name}_syncval ${filter} TRUE ${ARGN})
    set_property(TEST ${prefix}_${name}_syncval APPEND PROPERTY LABELS syncval)
  endif()
endfunction()

# An entry that always runs with synchronization validation on.
function(nx_lavapipe_sync_test prefix name filter)
  nx_lavapipe_entry(${prefix} ${name} ${filter} TRUE ${ARGN})
endfunction()
