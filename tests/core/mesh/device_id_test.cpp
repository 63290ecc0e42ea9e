/*
 * Runs one table of ids through the mesh and peer predicates, then pins the peer check's two error
 * texts and its optional variant.
 */
#include "core/mesh/device_id.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kst::mesh {
namespace {

TEST(DeviceId, MeshAndPeerForms) {
  struct Case {
    std::string id;
    // The mesh form is the narrower: upper-case 0A1B2C3D passes only as a peer id.
    bool mesh, peer;
  } cases[] = {
      {"0a1b2c3d", true, true},
      {"0A1B2C3D", false, true},
      {"0a1b2c3", false, true},
      {"0a1b2c3dd", false, true},
      {"desk_top-1", false, true},
      {std::string(64, 'Z'), false, true},
      {std::string(65, 'Z'), false, false},
      {"", false, false},
      {"a b", false, false},
      {"a/b", false, false},
      {"ünï", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_mesh_device_id(c.id), c.mesh) << c.id;
    EXPECT_EQ(is_peer_device_id(c.id), c.peer) << c.id;
  }
  // A bad length and a bad character have their own texts; the count is in bytes.
  EXPECT_EQ(peer_device_id_check("ünï").error().message(),
            "peer announced a device id with characters outside [A-Za-z0-9_-]");
  // All 65 characters are allowed ones, so only the length can fail.
  EXPECT_EQ(peer_device_id_check(std::string(65, 'a')).error().message(),
            "peer announced a device id of 65 bytes; 1..=64 required");
  // Empty passes here, though the table refuses it as a peer id; other text is still checked.
  EXPECT_TRUE(peer_device_id_check_opt("").ok());
  EXPECT_FALSE(peer_device_id_check_opt("a b").ok());
}

}  // namespace
}  // namespace kst::mesh
