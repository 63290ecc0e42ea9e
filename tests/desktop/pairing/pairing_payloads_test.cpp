/*
 * Fixes the exact JSON text of the records passed between the pairing code and its page, for the
 * approving and the joining side. The comparisons are on whole strings, so a renamed key, a
 * changed key order or a field left out instead of written as null fails here.
 */
#include "desktop/pairing/pairing_payloads.hpp"

#include <gtest/gtest.h>

#include "core/json/record.hpp"
#include "core/json/write.hpp"

namespace kst::desktop::pairing {
namespace {

TEST(PairingPayloads, ApproverSideRecords) {
  NearbyJoiner asked;
  asked.hosts = {"192.168.1.20", "fe80::1"};
  asked.port = 47001;
  // The quotes inside the name check that text is escaped on its way into the JSON.
  asked.name = "New \"laptop\"";
  asked.pv = 6;
  asked.source = JoinerSource::kAsked;
  asked.request_id = "req-1";
  EXPECT_EQ(json::record_encode(asked),
            R"({"hosts":["192.168.1.20","fe80::1"],"port":47001,"name":"New \"laptop\"","pv":6,"source":"asked",)"
            R"("requestId":"req-1","fingerprint":null,"via":null,"member":null})");
  // Only source and via are set, so this row also pins the defaults: no hosts, port 0, an empty
  // name, and null for the optional fields.
  NearbyJoiner via;
  via.source = JoinerSource::kVia;
  via.via = "Desk";
  EXPECT_EQ(json::record_encode(std::vector<NearbyJoiner>{via}),
            R"([{"hosts":[],"port":0,"name":"","pv":null,"source":"via","requestId":null,"fingerprint":null,)"
            R"("via":"Desk","member":null}])");
  EXPECT_EQ(json::record_encode(JoinerSource::kFound), "\"found\"");
  EXPECT_EQ(json::record_encode(JoinerSource::kTyped), "\"typed\"");
  // The code is text, not a number, so its leading zero survives.
  EXPECT_EQ(json::record_encode(PairCodeInfo{"c1", "01234567", std::nullopt}),
            R"({"id":"c1","code":"01234567","fingerprint":null})");
  EXPECT_EQ(json::record_encode(PairCodeStatus{3, 118}), R"({"attemptsLeft":3,"secondsLeft":118})");
  // An empty optional encodes as a bare null, not as an object with null fields.
  EXPECT_EQ(json::record_encode(std::optional<PairCodeStatus>{}), "null");
  EXPECT_EQ(json::record_encode(PairAcceptOutcome{false, "", "The code was wrong.", "pair_wrong_code", true}),
            R"({"ok":false,"name":"","error":"The code was wrong.","code":"pair_wrong_code","retryable":true})");
  // With member left out the key is still written, as null.
  EXPECT_EQ(json::record_encode(JoinRequestNotice{"r9", "Tablet"}), R"({"id":"r9","name":"Tablet","member":null})");
  EXPECT_EQ(json::record_encode(JoinRequestNotice{"r9", "Tablet", "Tablet at home"}),
            R"({"id":"r9","name":"Tablet","member":"Tablet at home"})");
}

TEST(PairingPayloads, JoinerSideRecords) {
  EXPECT_EQ(json::record_encode(FoundDevice{"Desk", "3fa2c81b", {"10.0.0.5"}, 47000}),
            R"({"name":"Desk","id":"3fa2c81b","hosts":["10.0.0.5"],"port":47000})");
  // The list keeps the order it was given, s2 before s1, and an unknown approver name is an empty
  // string, not null.
  EXPECT_EQ(json::record_encode(std::vector<PendingJoinSession>{{"s2", ""}, {"s1", "Desk"}}),
            R"([{"id":"s2","approverName":""},{"id":"s1","approverName":"Desk"}])");
  // discoveryOff is not given here and comes out as an empty string, unlike the optional fields
  // above that become null.
  EXPECT_EQ(json::record_encode(JoinAddressInfo{{}, 47002, true, "ab12 cd34 ef56 0789"}),
            R"({"hosts":[],"port":47002,"noDiscovery":true,"fingerprint":"ab12 cd34 ef56 0789","discoveryOff":""})");
  EXPECT_EQ(
      json::record_encode(JoinAddressInfo{{"10.0.0.7"}, 47002, true, "", "no responder runs"}),
      R"({"hosts":["10.0.0.7"],"port":47002,"noDiscovery":true,"fingerprint":"","discoveryOff":"no responder runs"})");
}

TEST(PairingPayloads, FailureValueMatchesItsText) {
  const PairingFailure f{"save_failed_after_pairing", "Pairing worked, but saving failed.", false};
  const std::string text = R"({"code":"save_failed_after_pairing","message":"Pairing worked, but saving failed.",)"
                           R"("retryable":false})";
  EXPECT_EQ(json::record_encode(f), text);
}

}  // namespace
}  // namespace kst::desktop::pairing
