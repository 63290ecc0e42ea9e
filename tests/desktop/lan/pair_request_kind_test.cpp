#include "desktop/lan/pair_request_kind.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop/pairing/pair_requests.hpp"

namespace kst::desktop::lan {
namespace {

std::string request(std::string_view tag, std::string_view mesh_id, std::string_view name = "Joiner") {
  return fmt::format(R"({{"tag":"{}","pv":6,"joiner_name":"{}","joiner_mesh_id":"{}","fingerprint":"ab"}})", tag, name,
                     mesh_id);
}

TEST(PairRequestKind, FirstFrameRows) {
  const kst::lan::PreAuthKind kinds[] = {pair_request_pre_auth_kind()};
  auto classify = [&](const std::string& payload) { return kst::lan::first_frame_classify(as_bytes(payload), kinds); };
  auto empty_id = classify(request("pair_request", ""));
  ASSERT_TRUE(empty_id.ok()) << empty_id.error().message();
  const auto& pre = std::get<kst::lan::PreAuthRequest>(*empty_id);
  EXPECT_EQ(pre.kind, "pair_request");
  EXPECT_EQ(classify(request("pair_requests", "")).error().message(),
            "lan protocol error: unexpected pre-auth request");
  EXPECT_EQ(classify(request("pair_request", "a b")).error().message(),
            "lan protocol error: peer announced a device id with characters outside [A-Za-z0-9_-]");
  // A vault-metadata probe wins over anything else the object holds.
  EXPECT_EQ(classify(R"({"t":"get_vault_meta","tag":"pair_request"})").error().message(),
            "lan protocol error: no vault configured to answer pre-auth request");

  auto cleaned = pairing::pair_request_of(as_bytes(request("pair_request", "0a1b2c3d", "Lap\\u200btop\\n")));
  ASSERT_TRUE(cleaned.ok());
  EXPECT_EQ(cleaned->joiner_name, "Laptop");
}

}  // namespace
}  // namespace kst::desktop::lan
