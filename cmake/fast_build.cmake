# Unity builds and precompiled headers for the CI build (KST_FAST_BUILD). The dev and release builds
# compile each file on its own, so a file that misses an include still fails there.
# Only installed headers are precompiled: a header of the source tree would put the clone's folder
# into the precompiled header and defeat the cache in every other clone.
set(KST_PCH_SYSTEM_HEADERS <string> <vector> <map> <optional> <variant> <functional> <memory> <fmt/format.h>)
if(KST_FAST_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # Byte-identical precompiled headers, so ccache can match the objects built on them.
  add_compile_options("SHELL:-Xclang -fno-pch-timestamp")
endif()

function(kst_fast_build)
  if(NOT KST_FAST_BUILD)
    return()
  endif()
  foreach(target IN LISTS ARGN)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 12)
    target_precompile_headers(${target} PRIVATE ${KST_PCH_SYSTEM_HEADERS})
  endforeach()
endfunction()
