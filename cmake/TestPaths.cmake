# Gives a target tests/testPaths.cpp, the one source compiled with the checkout's and the
# build's paths: other objects stay free of them, so clones in other folders hit the cache.
function(vantrel_add_test_paths target)
  set(file ${PROJECT_SOURCE_DIR}/tests/testPaths.cpp)
  # Source properties belong to the directory that sets them: set them where the target is.
  set_source_files_properties(${file} PROPERTIES COMPILE_DEFINITIONS
    "VANTREL_SOURCE_DIR=\"${PROJECT_SOURCE_DIR}\";VANTREL_BINARY_DIR=\"${PROJECT_BINARY_DIR}\"")
  target_sources(${target} PRIVATE ${file})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endfunction()
