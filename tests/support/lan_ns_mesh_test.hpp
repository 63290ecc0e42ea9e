#pragma once
// The gtest fixture of the namespace tests that run whole programs (tests/support/lan_ns_mesh): a
// machine without the tools or namespaces skips; every program is stopped cleanly at the end, and
// none may have panicked.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/command.hpp"
#include "tests/support/lan_ns_mesh.hpp"
#include "tests/support/source_dir.hpp"

namespace kst::test {

class LanNsMeshTest : public ::testing::Test {
 protected:
  // From SetUp: the mesh of `options`, its driven devices run by tests/integration/lan_driven_device.py.
  void start_mesh(LanNsMeshOptions options) {
    if (auto missing = LanNsMesh::unavailable()) GTEST_SKIP() << *missing;
    if (!find_program("WebKitWebDriver")) GTEST_SKIP() << "WebKitWebDriver is not installed";
    options.driver_script = source_dir() / "tests/integration/lan_driven_device.py";
    std::string why;
    mesh_ = LanNsMesh::start(options, &why);
    ASSERT_TRUE(mesh_) << why;
  }

  void TearDown() override {
    if (!mesh_) return;
    EXPECT_TRUE(mesh_->stop_all()) << mesh_->logs();
    EXPECT_EQ(mesh_->logs().find("panicked"), std::string::npos) << mesh_->logs();
  }

  std::string logs() const { return mesh_->logs(); }

  std::unique_ptr<LanNsMesh> mesh_;
};

}  // namespace kst::test
