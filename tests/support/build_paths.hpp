#pragma once
// Where this build put the programs and helpers the tests start, and the folder for the files the
// tests keep. Every test file of the test programs sees this header (tests/CMakeLists.txt includes
// it on their command line), so the names below read as they always have. The paths themselves
// are compiled into build_paths.cpp alone: they differ in every clone, and on a test file they
// would make its command line differ too, keep it out of its folder's batch and miss the compiler
// cache in every other clone.

namespace kst::test {

const char* kestralon_bin();
const char* artefact_dir();
const char* icons_dir();
const char* clip_owner_helper_bin();
const char* file_drag_helper_bin();
const char* wayland_clip_owner_bin();
const char* lan_node_bin();
const char* lan_mesh_node_bin();
const char* mdns_probe_bin();
const char* lan_offer_node_bin();
const char* share_node_bin();
const char* netcheck_node_bin();
const char* file_manager_stand_in_bin();

}  // namespace kst::test

#define KST_KESTRALON_BIN (::kst::test::kestralon_bin())
#define KST_ARTEFACT_DIR (::kst::test::artefact_dir())
#define KST_ICONS_DIR (::kst::test::icons_dir())
#define KST_CLIP_OWNER_HELPER (::kst::test::clip_owner_helper_bin())
#define KST_FILE_DRAG_HELPER (::kst::test::file_drag_helper_bin())
#define KST_WAYLAND_CLIP_OWNER (::kst::test::wayland_clip_owner_bin())
#define KST_LAN_NODE_BIN (::kst::test::lan_node_bin())
#define KST_LAN_MESH_NODE_BIN (::kst::test::lan_mesh_node_bin())
#define KST_MDNS_PROBE_BIN (::kst::test::mdns_probe_bin())
#define KST_LAN_OFFER_NODE_BIN (::kst::test::lan_offer_node_bin())
#define KST_SHARE_NODE_BIN (::kst::test::share_node_bin())
#define KST_NETCHECK_NODE_BIN (::kst::test::netcheck_node_bin())
#define KST_FILE_MANAGER_STAND_IN (::kst::test::file_manager_stand_in_bin())
