# ASan + UBSan for the dev and ci builds: every failure aborts, so CTest sees it.
# Without the vptr check: the program's copies of libstdc++'s inline templates are the ones
# WebKit's uninstrumented C++ binds to at run time, and the check then rejects WebKit's own
# objects (its shared_ptr control blocks) as having no type it knows.
if(KST_SANITIZE)
  set(_kst_san -fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${_kst_san})
  add_link_options(${_kst_san})
endif()
# libFuzzer's coverage hooks in the program's libraries and the fuzz targets, so the one sanitizer
# build serves the tests and the fuzz targets; only the fuzz executables link libFuzzer itself
# (-fsanitize=fuzzer). The test files go without the hooks: no fuzz target links them, and the
# hooks (a counter on every edge, a call on every comparison) cost their compile about a tenth.
if(KST_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KST_FUZZ needs clang (libFuzzer)")
  endif()
  if(NOT KST_SANITIZE)
    message(FATAL_ERROR "KST_FUZZ builds on the sanitizer build (KST_SANITIZE)")
  endif()
endif()
function(kst_fuzz_coverage)
  if(KST_FUZZ)
    foreach(target IN LISTS ARGN)
      target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
    endforeach()
  endif()
endfunction()
