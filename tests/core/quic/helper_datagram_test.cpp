#include "core/quic/helper_datagram.hpp"

#include <gtest/gtest.h>

#include "core/base/encoding.hpp"
#include "core/error/core_error_of.hpp"
#include "tests/support/quic_route_doubles.hpp"

namespace kst::quic {
namespace {

TEST(HelperDatagram, TheRegistrationIsMagicVersionTypeRoleTicketHeadTransferIdTicketTail) {
  const std::string ticket = test::test_helper_ticket();
  const Bytes t = *base64_decode(ticket);
  const std::string id = test::kTestTransferId;
  for (const HelperRole role : {HelperRole::kInitiator, HelperRole::kResponder}) {
    auto d = helper_datagram_build(role, ticket, id);
    ASSERT_TRUE(d.ok());
    Bytes want = {'K', 'S', 'T', 'H', 1, 1, static_cast<std::uint8_t>(role)};
    want.insert(want.end(), t.begin(), t.begin() + 8);
    want.insert(want.end(), id.begin(), id.end());
    want.insert(want.end(), t.begin() + 8, t.end());
    EXPECT_EQ(*d, want);
    EXPECT_EQ(d->size(), 79u);
  }
}

TEST(HelperDatagram, ABadTicketOrTransferIdIsRefusedByName) {
  const std::string ok_ticket = test::test_helper_ticket();
  const struct {
    std::string ticket, id, error;
  } cases[] = {
      {ok_ticket.substr(0, 55), test::kTestTransferId, "helper: bad ticket base64"},
      {base64_encode(Bytes(39, 1)), test::kTestTransferId, "helper: ticket not 40 bytes"},
      {ok_ticket, "short", "helper: transfer_id not 32 bytes"},
  };
  for (const auto& c : cases) {
    auto d = helper_datagram_build(HelperRole::kInitiator, c.ticket, c.id);
    ASSERT_FALSE(d.ok()) << c.error;
    EXPECT_EQ(core_error_of(d.error()).code, CoreErrorCode::kTransport);
    EXPECT_NE(d.error().message().find(c.error), std::string::npos) << d.error().message();
  }
}

TEST(HelperDatagram, OnlyAReflectionOfExactlyItsFamilysLengthParses) {
  const Bytes v4 = helper_reflection_build({"10.0.1.1", 40000});
  const Bytes v6 = helper_reflection_build({"fd00::7", 443});
  EXPECT_EQ(v4.size(), 13u);
  EXPECT_EQ(v6.size(), 25u);
  EXPECT_EQ(helper_reflection_parse(v4), (UdpAddress{"10.0.1.1", 40000}));
  EXPECT_EQ(helper_reflection_parse(v6), (UdpAddress{"fd00::7", 443}));
  auto longer = v4;
  longer.push_back(0);
  auto v4_as_v6 = v4;
  v4_as_v6[6] = 1;
  auto version2 = v4;
  version2[4] = 2;
  auto type1 = v4;
  type1[5] = 1;
  auto magic = v4;
  magic[0] = 'X';
  for (const Bytes& bad : {longer, v4_as_v6, version2, type1, magic, Bytes(v4.begin(), v4.begin() + 6)})
    EXPECT_FALSE(helper_reflection_parse(bad).has_value());
}

}  // namespace
}  // namespace kst::quic
