# Warnings are errors for the project's own code.
set(KST_WARNINGS
  -Wall -Wextra -Werror
  -Wnon-virtual-dtor -Wimplicit-fallthrough -Wformat=2 -Wundef
  -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND KST_WARNINGS -Wno-maybe-uninitialized)
endif()
