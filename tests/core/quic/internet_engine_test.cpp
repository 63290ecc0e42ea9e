// The internet file engine end to end against the stand-in account server over TLS: two accounts
// with one device each, the offer, the answer and the chunks through the server (the relay rung),
// and the receiver's checks of the sending device.

#include "core/quic/internet_engine.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/account/transfer_endpoints.hpp"
#include "core/crypto/blake3.hpp"
#include "core/error/core_error_of.hpp"
#include "core/filesend/identity.hpp"
#include "core/filesend/sealed_manifest.hpp"
#include "core/quic/relay_connector.hpp"
#include "desktop/filesend/internet_receive_parts.hpp"
#include "tests/support/account_server_suite.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/internet_engine_doubles.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::quic {
namespace {

namespace fs = std::filesystem;

void write_pattern(const fs::path& p, std::size_t size, std::uint8_t salt = 0) {
  std::ofstream out(p, std::ios::binary);
  std::string block(size, '\0');
  for (std::size_t i = 0; i < size; ++i) block[i] = static_cast<char>(((i * 131) >> 5) + salt);
  out << block;
}

CoreErrorCode code_of(const Error& e) { return core_error_of(e).code; }

// Waits for the first offer in the device's inbox.
std::optional<IncomingOffer> next_offer(test::LinkedTestDevice& d) {
  std::optional<IncomingOffer> got;
  test::wait_until(
      [&] {
        auto inbox = d.server->take_inbox();
        if (inbox.ok())
          for (const auto& m : *inbox)
            if (!got) got = incoming_offer_parse(m);
        return got.has_value();
      },
      std::chrono::seconds(20));
  return got;
}

SendRoute relay_route(test::LinkedTestDevice& d, const std::string& tid, std::atomic<std::uint8_t>& used) {
  return SendRoute{[&d, tid] {
                     std::vector<std::unique_ptr<RungConnector>> v;
                     v.push_back(relay_rung_connector(d.api(), d.token, tid));
                     return v;
                   },
                   &used};
}

ReceiveRoute relay_receive(test::LinkedTestDevice& d, const std::string& tid) {
  return [&d, tid](const crypto::Bytes32&) {
    ReceiveRungs r;
    r.allow_direct = false;
    r.relay = relay_rung_connector(d.api(), d.token, tid);
    return connect_receive_rungs(std::move(r));
  };
}

EngineReceiveArgs quick_receive() { return EngineReceiveArgs{200, std::chrono::milliseconds(25)}; }

class InternetEngineTest : public test::AccountServerSuite {
 protected:
  void SetUp() override {
    AccountServerSuite::SetUp();
    if (IsSkipped()) return;
    const std::string n = std::to_string(++counter_);
    alice_ = test::link_test_device(srv(), "alice" + n + "@example.org");
    bob_ = test::link_test_device(srv(), "bob" + n + "@example.org");
    ASSERT_TRUE(alice_ && bob_);
  }
  std::string tid(const char* name) const { return std::string(name) + std::to_string(counter_); }

  inline static int counter_ = 0;
  test::TempDir dir_;
  std::unique_ptr<test::LinkedTestDevice> alice_, bob_;
};

TEST_F(InternetEngineTest, ARelayedSendArrivesWholeAndEachSidePinsTheOther) {
  // Two whole chunks and a short third; and an empty file, which travels as one empty last chunk.
  for (const std::size_t size : {std::size_t(2 * filesend::kManifestChunkSize + 5), std::size_t(0)}) {
    SCOPED_TRACE(size);
    const std::string id = tid(size ? "relay-" : "empty-");
    const fs::path src = dir_ / (size ? "photo.jpg" : "empty.txt");
    write_pattern(src, size);
    std::atomic<std::uint8_t> used{kNoRung};
    std::vector<std::uint64_t> sent, checkpoints;
    bool accepted = false;
    Status send = Error("not run");
    std::thread sender([&] {
      SendEvents ev;
      ev.accepted = [&] { accepted = true; };
      ev.chunk_sent = [&](std::uint64_t seq) { sent.push_back(seq); };
      ev.checkpoint = [&](const filesend::SenderResume& r) { checkpoints.push_back(r.next_seq); };
      send = filesend_engine_send(alice_->context(), {bob_->email, src, id, 150, std::chrono::milliseconds(50)},
                                  relay_route(*alice_, id, used), ev);
    });
    auto offer = next_offer(*bob_);
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->transfer_id, id);
    EXPECT_EQ(offer->from_email, alice_->email);
    test::TempDir downloads;
    desktop::filesend::FolderDownloadSink sink(downloads.path());
    std::vector<std::uint64_t> received;
    ReceiveEvents ev;
    ev.checkpoint = [&](std::uint64_t next, std::uint64_t) { received.push_back(next); };
    auto got = filesend_engine_receive(bob_->context(), *offer, relay_receive(*bob_, id), sink, quick_receive(), ev);
    sender.join();
    ASSERT_TRUE(send.ok()) << send.error().message();
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->route_label, "relay");
    EXPECT_EQ(got->path, downloads.path() / src.filename());
    EXPECT_EQ(*crypto::blake3_file(got->path), *crypto::blake3_file(src));
    EXPECT_EQ(used.load(), static_cast<std::uint8_t>(TransportRung::kRelay));
    EXPECT_TRUE(accepted);
    const std::uint64_t chunks = filesend::manifest_chunk_count(size);
    std::vector<std::uint64_t> want_sent, want_points{0};
    for (std::uint64_t i = 0; i < chunks; ++i) want_sent.push_back(i), want_points.push_back(i + 1);
    EXPECT_EQ(sent, want_sent);
    EXPECT_EQ(checkpoints, want_points);
    EXPECT_EQ(received, std::vector<std::uint64_t>(want_points.begin() + 1, want_points.end()));
  }
  EXPECT_EQ(alice_->pins.all().at(bob_->device_id), *alice_->pins.get(bob_->device_id).value());
  EXPECT_EQ(bob_->pins.all().count(alice_->device_id), 1u);
}

TEST_F(InternetEngineTest, EachAnswerEndsTheWaitAsItShould) {
  const fs::path src = dir_ / "a.bin";
  write_pattern(src, 1000);
  enum class Answer { kDecline, kNone, kUserCancel, kPeerCancel };
  const struct {
    Answer answer;
    CoreErrorCode want;
  } cases[] = {{Answer::kDecline, CoreErrorCode::kOfferDeclined},
               {Answer::kNone, CoreErrorCode::kSignalingTimeout},
               {Answer::kUserCancel, CoreErrorCode::kCancelled},
               {Answer::kPeerCancel, CoreErrorCode::kCancelledByPeer}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.want));
    const std::string id = tid("answer-") + "-" + std::to_string(++n);
    StopToken cancel;
    std::atomic<std::uint8_t> used{kNoRung};
    Status send = Error("not run");
    std::thread sender([&] {
      SendEvents ev;
      ev.stop = &cancel;
      const std::uint32_t polls = c.answer == Answer::kNone ? 3 : 400;
      // The user's cancel has to cut the pause between polls short: that pause is an hour.
      const auto pause = c.answer == Answer::kUserCancel ? std::chrono::milliseconds(std::chrono::hours(1))
                                                         : std::chrono::milliseconds(25);
      send = filesend_engine_send(alice_->context(), {bob_->email, src, id, polls, pause},
                                  relay_route(*alice_, id, used), ev);
    });
    auto offer = next_offer(*bob_);
    ASSERT_TRUE(offer);
    if (c.answer == Answer::kDecline) {
      EXPECT_TRUE(bob_->server->offer_respond(id, false).ok());
    }
    if (c.answer == Answer::kUserCancel) cancel.request_stop();
    if (c.answer == Answer::kPeerCancel) {
      EXPECT_TRUE(account::api_transfer_cancel(bob_->api(), bob_->token, id).ok());
    }
    sender.join();
    ASSERT_FALSE(send.ok());
    EXPECT_EQ(code_of(send.error()), c.want) << send.error().message();
  }
}

// A chunk not uploaded yet is asked for again after a pause; the stop ends that pause at once.
TEST(InternetEngineReceive, AStopEndsTheWaitForAChunkNotThereYet) {
  struct NothingYet final : ChunkTransport {
    std::atomic<int> asked{0};
    Status send_chunk(std::uint64_t, bool, ByteView) override { return Error("receive only"); }
    Result<std::optional<Bytes>> recv_chunk(std::uint64_t) override {
      ++asked;
      return std::optional<Bytes>();
    }
    Status finish() override { return {}; }
    Status acknowledge() override { return {}; }
  } transport;
  struct NoSink final : DownloadSink {
    Status open(const filesend::Manifest&) override { return {}; }
    Status append(ByteView) override { return Error("nothing arrives"); }
    Result<fs::path> publish(const filesend::Manifest&) override { return Error("nothing arrives"); }
  } sink;
  filesend::Manifest manifest;
  manifest.size = 10;
  const crypto::Key32 key;
  StopToken stop;
  ReceiveEvents events;
  events.stop = &stop;
  Result<fs::path> got = Error("not run");
  std::thread receiver([&] {
    got = engine_receive_chunks(manifest, crypto::key_view(key), transport, sink,
                                {1000, std::chrono::hours(1), nullptr}, events);
  });
  ASSERT_TRUE(test::wait_until([&] { return transport.asked.load() > 0; }, std::chrono::seconds(30)));
  stop.request_stop();
  receiver.join();  // within the hour's pause: woken by the stop
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(code_of(got.error()), CoreErrorCode::kCancelled);
  EXPECT_EQ(transport.asked.load(), 1);
}

// The receiver takes the sending device named inside the seal, never "a device of the sender".
TEST_F(InternetEngineTest, TheReceiverChecksTheDeviceNamedInsideTheSeal) {
  const fs::path src = dir_ / "b.bin";
  write_pattern(src, 100);
  auto manifest = filesend::manifest_from_file(src, {});
  ASSERT_TRUE(manifest.ok());
  const crypto::Bytes32 bob_public = filesend::x25519_public_from_secret(crypto::key_view(bob_->secret));
  const auto blob_naming = [&](const std::string& device_id) {
    return filesend::seal_manifest_with_new_key(bob_public, crypto::key_view(alice_->secret), device_id, *manifest)
        ->blob;
  };
  test::TempDir downloads;
  const auto receive = [&](const IncomingOffer& offer) {
    desktop::filesend::FolderDownloadSink sink(downloads.path());
    return filesend_engine_receive(bob_->context(), offer, relay_receive(*bob_, offer.transfer_id), sink,
                                   quick_receive(), {});
  };
  // Sealed by Alice's device but naming a device her account does not list.
  auto r = receive({tid("forged"), "1", alice_->email, blob_naming("dev-elsewhere"), std::nullopt});
  EXPECT_EQ(code_of(r.error()), CoreErrorCode::kAuthFailed);
  // Claiming to come from Bob's own account: the named device is not listed there either.
  r = receive({tid("forged"), "1", bob_->email, blob_naming(alice_->device_id), std::nullopt});
  EXPECT_EQ(code_of(r.error()), CoreErrorCode::kAuthFailed);
  // A pin that differs from the key the server lists now.
  ASSERT_TRUE(bob_->pins.put(alice_->device_id, std::string(43, 'B') + "=").ok());
  r = receive({tid("pinned"), "1", alice_->email, blob_naming(alice_->device_id), std::nullopt});
  EXPECT_EQ(code_of(r.error()), CoreErrorCode::kPeerKeyChanged);
  EXPECT_TRUE(srv().requests_to("/offer_respond").empty()) << "nothing was accepted";
  EXPECT_TRUE(fs::is_empty(downloads.path()));
}

// A transport that passes chunk 0 on, loses chunk 1 while reporting it sent, and breaks at chunk 2.
class LosingTransport final : public ChunkTransport {
 public:
  explicit LosingTransport(std::unique_ptr<ChunkTransport> inner) : inner_(std::move(inner)) {}
  Status send_chunk(std::uint64_t seq, bool last, ByteView sealed) override {
    if (seq == 1) return {};
    if (seq >= 2) return core_error(CoreError::transport("link lost"));
    return inner_->send_chunk(seq, last, sealed);
  }
  Result<std::optional<Bytes>> recv_chunk(std::uint64_t seq) override { return inner_->recv_chunk(seq); }
  Status finish() override { return inner_->finish(); }
  Status acknowledge() override { return {}; }
  std::uint64_t resume_from(std::uint64_t sent) const override { return inner_->resume_from(sent); }

 private:
  std::unique_ptr<ChunkTransport> inner_;
};

class LosingConnector final : public RungConnector {
 public:
  explicit LosingConnector(std::unique_ptr<RungConnector> inner) : inner_(std::move(inner)) {}
  TransportRung rung() const override { return TransportRung::kRelay; }
  Result<std::unique_ptr<ChunkTransport>> connect() override {
    KST_TRY(auto t, inner_->connect());
    return std::unique_ptr<ChunkTransport>(std::make_unique<LosingTransport>(std::move(t)));
  }

 private:
  std::unique_ptr<RungConnector> inner_;
};

TEST_F(InternetEngineTest, AResumedSendContinuesFromTheReceiversConfirmedChunk) {
  const std::string id = tid("resume-");
  const fs::path src = dir_ / "big.bin";
  write_pattern(src, 3 * filesend::kManifestChunkSize + 10);
  filesend::SenderResume last;
  Status send = Error("not run");
  std::thread sender([&] {
    SendEvents ev;
    ev.checkpoint = [&](const filesend::SenderResume& r) { last = r; };
    SendRoute route{
        [&] {
          std::vector<std::unique_ptr<RungConnector>> v;
          v.push_back(std::make_unique<LosingConnector>(relay_rung_connector(alice_->api(), alice_->token, id)));
          return v;
        },
        nullptr};
    send = filesend_engine_send(alice_->context(), {bob_->email, src, id, 150, std::chrono::milliseconds(50)},
                                std::move(route), ev);
  });
  auto offer = next_offer(*bob_);
  ASSERT_TRUE(offer);
  test::TempDir downloads;
  desktop::filesend::FolderDownloadSink sink(downloads.path());
  std::atomic<std::uint64_t> confirmed{0};
  Result<ReceivedFile> got = Error("not run");
  std::thread receiver([&] {
    ReceiveEvents ev;
    ev.checkpoint = [&](std::uint64_t next, std::uint64_t) { confirmed = next; };
    got = filesend_engine_receive(bob_->context(), *offer, relay_receive(*bob_, id), sink, quick_receive(), ev);
  });
  sender.join();
  ASSERT_FALSE(send.ok());
  EXPECT_EQ(last.next_seq, 2u) << "the sender believes two chunks went out";
  ASSERT_TRUE(test::wait_until([&] { return confirmed.load() == 1; }, std::chrono::seconds(10)));

  // The file changed since: nothing moves.
  const fs::path edited = dir_ / "edited.bin";
  fs::copy_file(src, edited);
  write_pattern(edited, 3 * filesend::kManifestChunkSize + 10, 1);
  filesend::SenderResume changed = last;
  changed.file_path = edited.string();
  const Status refused =
      engine_resume_send(changed, confirmed, relay_transport_new(alice_->api(), alice_->token, id), {}, {});
  EXPECT_EQ(code_of(refused.error()), CoreErrorCode::kHashMismatch);

  std::vector<std::uint64_t> progress;
  const Status resumed = engine_resume_send(last, confirmed, relay_transport_new(alice_->api(), alice_->token, id), {},
                                            [&](std::uint64_t next) { progress.push_back(next); });
  receiver.join();
  ASSERT_TRUE(resumed.ok()) << resumed.error().message();
  EXPECT_EQ(progress, (std::vector<std::uint64_t>{2, 3, 4}));
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*crypto::blake3_file(got->path), *crypto::blake3_file(src));
}

TEST(InternetOfferParse, OffersAndCancellationsAreReadOnlyWhenWhole) {
  const auto msg = [](std::string type, json::Object body, std::optional<std::string> from) {
    return account::PolledMessage{std::move(type), std::move(from), json::Value(std::move(body)), std::nullopt};
  };
  const json::Object good{
      {"transfer_id", "t1"}, {"from_email", "a@x"}, {"sealed_manifest", "AAEC"}, {"from_account", "body-claim"}};
  auto o = incoming_offer_parse(msg("offer", good, std::string("7")));
  ASSERT_TRUE(o);
  EXPECT_EQ(o->from_account, "7") << "the server's word, not the body's";
  EXPECT_EQ(o->sealed_manifest, (Bytes{0, 1, 2}));
  EXPECT_FALSE(o->size_bucket);
  EXPECT_EQ(incoming_offer_parse(msg("offer", good, std::nullopt))->from_account, "body-claim");
  json::Object bad_b64 = good;
  bad_b64.set("sealed_manifest", "not base64!");
  EXPECT_FALSE(incoming_offer_parse(msg("offer", bad_b64, std::string("7"))));
  json::Object no_account = good;
  no_account.erase("from_account");
  EXPECT_FALSE(incoming_offer_parse(msg("offer", no_account, std::nullopt)));
  EXPECT_FALSE(incoming_offer_parse(msg("offer", good, std::string(""))));
  EXPECT_FALSE(incoming_offer_parse(msg("candidates", good, std::string("7"))));

  const auto c = offer_cancel_parse(msg("offer_revoked", {{"transfer_id", "t1"}}, std::nullopt));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->kind, OfferCancelKind::kRevoked);
  EXPECT_EQ(offer_cancel_parse(msg("transfer_cancelled", {{"transfer_id", "t2"}}, std::nullopt))->kind,
            OfferCancelKind::kCancelled);
  EXPECT_FALSE(offer_cancel_parse(msg("offer_revoked", {}, std::nullopt)));
  EXPECT_FALSE(offer_cancel_parse(msg("offer", {{"transfer_id", "t1"}}, std::nullopt)));
}

}  // namespace
}  // namespace kst::quic
