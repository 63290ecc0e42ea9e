// The mailbox link against the stand-in account server over real TLS, two accounts with a device
// each: an offer reaches the recipient's inbox, the answer and the candidates reach the party that
// waits for them whoever polled first, a cancellation ends a wait, and the relay carries chunks.

#include "core/account/filesend_server.hpp"

#include <gtest/gtest.h>

#include "core/account/account_endpoints.hpp"
#include "core/error/core_error.hpp"
#include "core/json/parse.hpp"
#include "tests/support/account_server_suite.hpp"

namespace kst::account {
namespace {

class FilesendServerTest : public test::AccountServerSuite {
 protected:
  static ApiClient tls_client() {
    storage::HttpOptions http;
    http.ca_file = srv().ca_file().string();
    return api_client_new(srv().base_url(), http);
  }
  // A verified account with one linked device; its device token.
  static std::string linked_device(const std::string& email) {
    srv().add_account(email, "Right-Pass-1");
    const ApiClient c = tls_client();
    auto login = api_login(c, email, "Right-Pass-1");
    if (!login.ok() || login->token.empty()) return {};
    auto code = api_link_start(c, login->token);
    if (!code.ok()) return {};
    auto device = api_link_claim(c, code->code, "Desk", "linux", std::string(43, 'A') + "=");
    return device.ok() ? device->device_token : std::string();
  }
  static OfferSend offer_to(const std::string& email, const std::string& transfer_id) {
    return OfferSend{email, {{"dev", "sealed-for-dev"}}, "sealed", 1234, transfer_id};
  }
};

TEST_F(FilesendServerTest, EachMessageReachesThePartyThatWaitsForIt) {
  const std::string a_token = linked_device("alice@example.org");
  const std::string b_token = linked_device("bob@example.org");
  ASSERT_FALSE(a_token.empty());
  ASSERT_FALSE(b_token.empty());
  FilesendServer alice(tls_client(), a_token);
  FilesendServer bob(tls_client(), b_token);

  ASSERT_TRUE(alice.offer_send(offer_to("bob@example.org", "tr-1")).ok());
  EXPECT_EQ(alice.offer_send(offer_to("bob@example.org", "tr-1")).error().message(),
            "a transfer with this id already exists");
  auto inbox = bob.take_inbox();
  ASSERT_TRUE(inbox.ok()) << inbox.error().message();
  ASSERT_EQ(inbox->size(), 1u);
  EXPECT_EQ(inbox->at(0).type, "offer");
  EXPECT_EQ(*inbox->at(0).body.find("transfer_id")->if_string(), "tr-1");
  EXPECT_TRUE(bob.take_inbox()->empty()) << "the inbox is handed over once";

  // Bob publishes candidates and answers before Alice polls; the poll for her answer keeps the
  // candidates for the punch that asks for them next.
  const std::vector<Candidate> published = {{CandidateKind::kHost, "192.168.1.7", 50000},
                                            {CandidateKind::kSrflx, "2001:db8::7", 0}};
  ASSERT_TRUE(bob.publish_candidates("tr-1", published).ok());
  ASSERT_TRUE(bob.offer_respond("tr-1", true).ok());
  EXPECT_EQ(alice.await_answer("tr-2").value(), OfferAnswer::kNone);
  EXPECT_EQ(alice.queued_candidates(), 1u);
  EXPECT_EQ(alice.queued_answers(), 1u);
  EXPECT_EQ(alice.await_answer("tr-1").value(), OfferAnswer::kAccepted);
  EXPECT_EQ(alice.await_answer("tr-1").value(), OfferAnswer::kNone) << "an answer is taken once";
  const auto got = alice.poll_candidates("tr-1");
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ(got->at(0).ip, "192.168.1.7");
  EXPECT_EQ(got->at(0).port, 50000);
  EXPECT_EQ(got->at(1).kind, CandidateKind::kSrflx);
  EXPECT_EQ(alice.queued_candidates(), 0u);
  EXPECT_EQ(alice.poll_public_ip().value(), std::optional<std::string>("127.0.0.1"));

  const auto helper = alice.helper_ticket("tr-1");
  ASSERT_TRUE(helper.ok()) << helper.error().message();
  EXPECT_FALSE(*helper) << "the stand-in runs no helper";

  // Only the recipient answers an offer; a stranger's transfer id is unknown to the server.
  EXPECT_FALSE(alice.offer_respond("tr-1", false).ok());
  // A cancellation ends the sender's wait.
  ASSERT_TRUE(alice.offer_send(offer_to("bob@example.org", "tr-3")).ok());
  ASSERT_TRUE(bob.take_inbox().ok());
  ASSERT_TRUE(api_transfer_cancel(tls_client(), b_token, "tr-3").ok());
  EXPECT_EQ(alice.await_answer("tr-3").value(), OfferAnswer::kCancelled);

  // The relay: the sender's chunks are fetched by the recipient, then "done" once completed.
  RelayTransport up{tls_client(), a_token, "tr-1", {}, {}};
  RelayTransport down{tls_client(), b_token, "tr-1", {}, {}};
  const Bytes chunk = {1, 2, 3, 0, 255};
  ASSERT_TRUE(api_relay_put(up, 0, chunk).ok());
  EXPECT_EQ(api_relay_get(down, 1)->kind, RelayGetKind::kNotFound);
  const auto first = api_relay_get(down, 0);
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(first->kind, RelayGetKind::kChunk);
  EXPECT_EQ(first->chunk, chunk);
  EXPECT_EQ(api_relay_get(up, 0).error().message(), "file transfer not found on relay") << "only the recipient reads";
  ASSERT_TRUE(api_transfer_complete(up).ok());
  EXPECT_EQ(api_relay_get(down, 1)->kind, RelayGetKind::kDone);
}

TEST_F(FilesendServerTest, RoutedQueuesKeepTheNewestAndDropMalformedCandidates) {
  const std::string token = linked_device("carol@example.org");
  ASSERT_FALSE(token.empty());
  FilesendServer carol(tls_client(), token);
  std::string messages;
  for (int i = 0; i < 70; ++i)
    messages += std::string(messages.empty() ? "" : ",") + R"({"type":"offer_response","body":{"transfer_id":"t)" +
                std::to_string(i) + R"(","accept":true}})";
  // Well-formed and malformed candidate messages for one transfer, one for another, and an answer
  // whose "accept" is not the value true.
  messages +=
      R"(,{"type":"candidates","body":{"transfer_id":"x","candidates":[{"kind":"host","ip":"10.0.0.1","port":1}]}})"
      R"(,{"type":"candidates","body":{"transfer_id":"x","candidates":[{"kind":"host","ip":"10.0.0.2","port":2},)"
      R"({"kind":"relay","ip":"10.0.0.3","port":3}]}})"
      R"(,{"type":"candidates","body":{"transfer_id":"x","candidates":[{"kind":"srflx","ip":"not-an-ip","port":4}]}})"
      R"(,{"type":"candidates","body":{"transfer_id":"x","candidates":[{"kind":"host","ip":"10.0.0.5","port":65536}]}})"
      R"(,{"type":"candidates","body":{"transfer_id":"x","candidates":"none"}})"
      R"(,{"type":"candidates","body":{"transfer_id":"y","candidates":[{"kind":"host","ip":"10.0.0.9","port":9}]}})"
      R"(,{"type":"offer_response","body":{"transfer_id":"z","accept":"yes"}})"
      R"(,{"type":"offer_response","body":{"transfer_id":"w","accept":true},"from_account":"7"})"
      R"(,{"type":"transfer_cancelled","body":{"transfer_id":"t1"},"from_account":"7"})"
      R"(,{"type":"transfer_cancelled","body":{"transfer_id":"t2"}})";
  srv().script("/poll", 200, R"({"messages":[)" + messages + "]}");
  EXPECT_EQ(carol.await_answer("none").value(), OfferAnswer::kNone);
  srv().unscript("/poll");
  EXPECT_EQ(carol.queued_answers(), kRoutedQueueMax);
  // The 72 answers were cut to the newest 64: t0..t7 are gone, so t1 finds only its cancellation;
  // t2's, which the server names no sender of, is nobody's word and ends nothing.
  EXPECT_EQ(carol.await_answer("t1").value(), OfferAnswer::kCancelled);
  EXPECT_EQ(carol.await_answer("t2").value(), OfferAnswer::kNone);
  EXPECT_EQ(carol.await_answer("t69").value(), OfferAnswer::kAccepted);
  EXPECT_EQ(carol.await_answer("z").value(), OfferAnswer::kDeclined);
  // The account that answered is the transfer's peer from then on.
  EXPECT_EQ(carol.answered_by("w"), std::nullopt);
  EXPECT_EQ(carol.await_answer("w").value(), OfferAnswer::kAccepted);
  EXPECT_EQ(carol.answered_by("w"), "7");
  EXPECT_EQ(carol.answered_by("t69"), std::nullopt) << "the server named nobody";

  const auto x = carol.poll_candidates("x");
  ASSERT_TRUE(x.ok());
  ASSERT_EQ(x->size(), 1u);
  EXPECT_EQ(x->at(0).ip, "10.0.0.1");
  EXPECT_EQ(carol.queued_candidates(), 1u) << "the other transfer's candidates stay";
  EXPECT_EQ(carol.poll_candidates("y")->size(), 1u);

  // A failed poll keeps what is queued and answers the server's error.
  srv().script("/poll", 500, R"({"error":"down"})");
  EXPECT_FALSE(carol.await_answer("t68").ok());
  srv().unscript("/poll");
  EXPECT_EQ(carol.await_answer("t68").value(), OfferAnswer::kAccepted);
}

TEST(CandidateFromJson, KindsAddressesAndPorts) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"kind":"host","ip":"10.1.2.3","port":0})", true},
      {R"({"kind":"srflx","ip":"fe80::1","port":65535})", true},
      {R"({"kind":"Host","ip":"10.1.2.3","port":1})", false},
      {R"({"kind":"host","ip":"[::1]","port":1})", false},
      {R"({"kind":"host","ip":"10.1.2.3:80","port":1})", false},
      {R"({"kind":"host","ip":"10.1.2.3","port":-1})", false},
      {R"({"kind":"host","ip":"10.1.2.3","port":1.5})", false},
      {R"({"kind":"host","ip":"10.1.2.3"})", false},
      {R"(["host","10.1.2.3",1])", false},
  };
  for (const auto& [text, valid] : cases) {
    auto v = json::parse(text);
    ASSERT_TRUE(v.ok()) << text;
    EXPECT_EQ(candidate_from_json(*v).has_value(), valid) << text;
  }
}

}  // namespace
}  // namespace kst::account
