#include "core/mesh/device_id.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kst::mesh {
namespace {

TEST(DeviceId, MeshAndPeerForms) {
  struct Case {
    std::string id;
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
  // The count in the text is in bytes: "ünï" is 5.
  EXPECT_EQ(peer_device_id_check("ünï").error().message(),
            "peer announced a device id with characters outside [A-Za-z0-9_-]");
}

}  // namespace
}  // namespace kst::mesh
