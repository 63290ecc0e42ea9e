# Every library the program uses, found once. Targets:
#   kst_deps_core      libraries of core/ (crypto, formats, network, databases, text)
#   kst_deps_platform  OS facilities of platform/ (credential store, TPM, X11 clipboard)
#   kst_deps_desktop   the desktop shell (windows, tray, hotkey, notifications; the web view's headers)
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Boost 1.81.0 REQUIRED CONFIG)

pkg_check_modules(KST_CORE_PKGS REQUIRED IMPORTED_TARGET
  libsodium nettle hogweed gnutls libargon2
  libngtcp2 libngtcp2_crypto_gnutls libcurl libxml-2.0
  sqlite3 re2 icu-uc icu-i18n spng zlib
  libbrotlidec libbrotlienc libqrencode fmt)
pkg_check_modules(KST_PLATFORM_PKGS REQUIRED IMPORTED_TARGET
  libsecret-1 gio-2.0 tss2-esys tss2-tctildr tss2-rc tss2-mu x11 xfixes)
pkg_check_modules(KST_DESKTOP_PKGS REQUIRED IMPORTED_TARGET
  gtk+-3.0 ayatana-appindicator3-0.1 keybinder-3.0 libnotify)
# The web view library: its headers only. The window process opens the library at run time
# (desktop/shell/webkit_api), so the program itself never maps it.
pkg_check_modules(KST_WEBKIT_PKGS REQUIRED webkit2gtk-4.1)

# BLAKE3: the C implementation Debian installs as source, compiled here with its SIMD dispatch.
set(KST_BLAKE3_DIR "/usr/share/cargo/registry/blake3-1.3.1/c" CACHE PATH "BLAKE3 C sources")
if(NOT EXISTS "${KST_BLAKE3_DIR}/blake3.h")
  message(FATAL_ERROR "BLAKE3 C sources not found in ${KST_BLAKE3_DIR} (package librust-blake3-dev)")
endif()
add_library(kst_blake3 STATIC
  ${KST_BLAKE3_DIR}/blake3.c
  ${KST_BLAKE3_DIR}/blake3_dispatch.c
  ${KST_BLAKE3_DIR}/blake3_portable.c
  ${KST_BLAKE3_DIR}/blake3_sse2_x86-64_unix.S
  ${KST_BLAKE3_DIR}/blake3_sse41_x86-64_unix.S
  ${KST_BLAKE3_DIR}/blake3_avx2_x86-64_unix.S
  ${KST_BLAKE3_DIR}/blake3_avx512_x86-64_unix.S)
target_include_directories(kst_blake3 SYSTEM PUBLIC ${KST_BLAKE3_DIR})
target_compile_options(kst_blake3 PRIVATE -w)
set_target_properties(kst_blake3 PROPERTIES C_CLANG_TIDY "" CXX_CLANG_TIDY "")

add_library(kst_deps_core INTERFACE)
target_link_libraries(kst_deps_core INTERFACE
  PkgConfig::KST_CORE_PKGS Boost::headers kst_blake3 Threads::Threads)
target_compile_definitions(kst_deps_core INTERFACE
  BOOST_ASIO_NO_DEPRECATED BOOST_BEAST_USE_STD_STRING_VIEW)

add_library(kst_deps_platform INTERFACE)
target_link_libraries(kst_deps_platform INTERFACE PkgConfig::KST_PLATFORM_PKGS)

add_library(kst_deps_desktop INTERFACE)
target_link_libraries(kst_deps_desktop INTERFACE PkgConfig::KST_DESKTOP_PKGS ${CMAKE_DL_LIBS})
target_include_directories(kst_deps_desktop SYSTEM INTERFACE ${KST_WEBKIT_PKGS_INCLUDE_DIRS})
