# Unity builds of the libraries for the CI build (KST_FAST_BUILD). The dev and release builds
# compile each file on its own, so a file that misses an include still fails there.
#
# No precompiled headers: clang records the precompiled header's own path in it, so every object
# built on one misses the cache in any other clone, and a warm cache across clones is worth more
# (it makes CI after a local run nearly free) than the ~16% a precompiled header saves cold.
function(kst_fast_build)
  if(NOT KST_FAST_BUILD)
    return()
  endif()
  foreach(target IN LISTS ARGN)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 12)
  endforeach()
endfunction()
