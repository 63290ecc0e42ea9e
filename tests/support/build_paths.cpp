/*
 * Returns build-time macros through plain functions, so code that needs a path links to it and
 * does not carry it on its own command line.
 */
#include "tests/support/build_paths.hpp"

// The KST_PATH_* definitions are set on this file alone (tests/support/CMakeLists.txt).
namespace kst::test {

// An undefined macro stops this file from compiling, so a missing path shows in the build and not
// in a running test. Another path needs its definition, a function here and a declaration in the
// header.
const char* kestralon_bin() { return KST_PATH_KESTRALON; }
const char* artefact_dir() { return KST_PATH_ARTEFACTS; }
const char* icons_dir() { return KST_PATH_ICONS; }
const char* clip_owner_helper_bin() { return KST_PATH_CLIP_OWNER_HELPER; }
const char* file_drag_helper_bin() { return KST_PATH_FILE_DRAG_HELPER; }
const char* wayland_clip_owner_bin() { return KST_PATH_WAYLAND_CLIP_OWNER; }
const char* lan_node_bin() { return KST_PATH_LAN_NODE; }
const char* lan_mesh_node_bin() { return KST_PATH_LAN_MESH_NODE; }
const char* mdns_probe_bin() { return KST_PATH_MDNS_PROBE; }
const char* lan_offer_node_bin() { return KST_PATH_LAN_OFFER_NODE; }
const char* share_node_bin() { return KST_PATH_SHARE_NODE; }
const char* netcheck_node_bin() { return KST_PATH_NETCHECK_NODE; }
const char* file_manager_stand_in_bin() { return KST_PATH_FILE_MANAGER_STAND_IN; }

}  // namespace kst::test
