# Strict warnings for the project's own code; errors in the presets developers and CI build
# (KST_WERROR, the release preset included), never by default, so a newer compiler's new warning
# cannot stop a user's own build.
set(KST_WARNINGS
  -Wall -Wextra
  -Wnon-virtual-dtor -Wimplicit-fallthrough -Wformat=2 -Wundef
  -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12 reports an overlapping copy inside libstdc++'s `"text" + std::string&&` at -O2 and
  # above (a false positive of its range analysis), on code of ours that is plain concatenation.
  list(APPEND KST_WARNINGS -Wno-maybe-uninitialized -Wno-restrict)
endif()
if(KST_WERROR)
  list(APPEND KST_WARNINGS -Werror)
endif()
