# Unity builds and precompiled headers for the CI build (KST_FAST_BUILD). The dev and release builds
# compile each file on its own, so a file that misses an include still fails there.
function(kst_fast_build)
  if(NOT KST_FAST_BUILD)
    return()
  endif()
  foreach(target IN LISTS ARGN)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 12)
    target_precompile_headers(${target} PRIVATE
      <string> <vector> <map> <optional> <variant> <functional> <memory>
      <fmt/format.h> "${PROJECT_SOURCE_DIR}/core/json/codec.hpp")
  endforeach()
endfunction()
