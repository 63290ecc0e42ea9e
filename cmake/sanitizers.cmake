# ASan + UBSan for the dev and ci builds: every failure aborts, so CTest sees it.
if(KST_SANITIZE)
  set(_kst_san -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${_kst_san})
  add_link_options(${_kst_san})
endif()
# libFuzzer's coverage hooks in every object, so the one sanitizer build serves the tests and the
# fuzz targets; only the fuzz executables link libFuzzer itself (-fsanitize=fuzzer).
if(KST_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KST_FUZZ needs clang (libFuzzer)")
  endif()
  if(NOT KST_SANITIZE)
    message(FATAL_ERROR "KST_FUZZ builds on the sanitizer build (KST_SANITIZE)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
