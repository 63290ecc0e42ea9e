# Copies the pages from SRC to DST with the build's version in place of @KST_VERSION@, so that the
# markup names the version even where no script runs. Run by the embedding rule: cmake -P.
file(GLOB _pages RELATIVE ${SRC} ${SRC}/*.html ${SRC}/*.js ${SRC}/*.css)
foreach(_page IN LISTS _pages)
  file(READ ${SRC}/${_page} _text)
  string(REPLACE "@KST_VERSION@" "${VERSION}" _text "${_text}")
  file(WRITE ${DST}/${_page} "${_text}")
endforeach()
