// The internet send and receive drivers and the offer poll between two accounts on the stand-in
// account server (the relay carries the chunks): what each side's transfer list records, the
// received file, the answers, the automatic receive of a trusted contact only as the server
// names it, the queue for a recipient whose devices are all offline, and broken transfers that
// resume over the relay from what the other side confirmed.

#include "desktop/filesend/internet_send.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/account/account_endpoints.hpp"
#include "core/crypto/blake3.hpp"
#include "core/error/core_error.hpp"
#include "core/filesend/identity.hpp"
#include "core/filesend/resume_store.hpp"
#include "core/filesend/sealed_manifest.hpp"
#include "desktop/contacts/contact_records.hpp"
#include "desktop/filesend/internet_receive.hpp"
#include "desktop/filesend/offer_poll.hpp"
#include "desktop/settings/app_config.hpp"
#include "platform/memory/mdns_memory.hpp"
#include "platform/tcp.hpp"
#include "tests/desktop/filesend/internet_host_fixture.hpp"
#include "tests/support/account_server_suite.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/quic_route_doubles.hpp"

namespace kst::desktop::filesend {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::InternetTestDevice;
using Transfer = transfers::FilesendTransfer;

void write_pattern(const fs::path& p, std::size_t size, std::uint8_t salt = 0) {
  std::ofstream out(p, std::ios::binary);
  std::string block(size, '\0');
  for (std::size_t i = 0; i < size; ++i) block[i] = static_cast<char>(((i * 131) >> 5) + salt);
  out << block;
}

// The send of `paths` to `to` on a thread of its own.
class SendRun {
 public:
  SendRun(InternetTestDevice& from, FileSendRequest r)
      : thread_([this, &from, r = std::move(r)] { result_ = run_file_send(from.host, r); }) {}
  ~SendRun() {
    if (thread_.joinable()) thread_.join();
  }
  const Result<std::vector<Transfer>>& result() {
    if (thread_.joinable()) thread_.join();
    return result_;
  }

 private:
  Result<std::vector<Transfer>> result_ = Error("not run");
  std::thread thread_;
};

// The connections a device opens break once `limit` bytes went out on one of them, as a LAN link
// that drops mid-file.
class CuttingTcpNetwork final : public platform::TcpNetwork {
 public:
  explicit CuttingTcpNetwork(std::uint64_t limit) : limit_(limit) {}
  Result<std::unique_ptr<platform::TcpListener>> listen_dual_stack(std::uint16_t port) override {
    return platform::linux_tcp_network().listen_dual_stack(port);
  }
  Result<std::unique_ptr<platform::TcpStream>> connect(const platform::TcpAddress& to,
                                                       std::chrono::nanoseconds timeout) override {
    KST_TRY(auto inner, platform::linux_tcp_network().connect(to, timeout));
    return std::unique_ptr<platform::TcpStream>(std::make_unique<Cutting>(std::move(inner), limit_));
  }

 private:
  class Cutting final : public platform::TcpStream {
   public:
    Cutting(std::unique_ptr<platform::TcpStream> inner, std::uint64_t left) : inner_(std::move(inner)), left_(left) {}
    Result<std::size_t> read_some(std::span<std::uint8_t> out) override { return inner_->read_some(out); }
    Status write_all(ByteView data) override {
      if (data.size() > left_) {
        inner_->shutdown();
        return core_error(CoreError::from_errno(ECONNRESET));
      }
      left_ -= data.size();
      return inner_->write_all(data);
    }
    Status set_timeouts(std::chrono::nanoseconds r, std::chrono::nanoseconds w) override {
      return inner_->set_timeouts(r, w);
    }
    void shutdown() override { inner_->shutdown(); }
    Result<platform::TcpAddress> peer_address() const override { return inner_->peer_address(); }
    Result<std::size_t> peek_some(std::span<std::uint8_t> out) override { return inner_->peek_some(out); }

   private:
    std::unique_ptr<platform::TcpStream> inner_;
    std::uint64_t left_;
  };
  std::uint64_t limit_;
};

class InternetDriversTest : public test::AccountServerSuite {
 protected:
  void SetUp() override {
    AccountServerSuite::SetUp();
    if (IsSkipped()) return;
    const std::string n = std::to_string(++counter_);
    alice_ = test::internet_test_device(srv(), "alice" + n + "@example.org");
    bob_ = test::internet_test_device(srv(), "bob" + n + "@example.org");
    ASSERT_TRUE(alice_ && bob_);
  }

  // Polls bob's mailbox until `done`; an offer to receive at once is received on the poll's thread.
  bool bob_polls_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    OfferPollHooks hooks;
    hooks.receive = [this](::kst::quic::IncomingOffer offer) {
      received_ = receive_into_download_folder(bob_->host, offer);
      receive_ran_ = true;
    };
    hooks.notify = bob_->host.notify;
    return test::wait_until(
        [&] {
          (void)offer_poll_cycle(bob_->host, pending_, hooks);
          return done();
        },
        limit);
  }
  std::string account_id_of(InternetTestDevice& of, InternetTestDevice& seen_by) {
    auto text = ::kst::account::api_contact_list_text(seen_by.linked->api(), seen_by.linked->token);
    if (!text.ok()) return {};
    auto list = contacts::contact_list_wire_deserialize(*text);
    if (!list.ok()) return {};
    for (const auto* group : {&list->contacts, &list->pending, &list->pending_out})
      for (const auto& c : *group)
        if (c.email == of.linked->email) return std::to_string(c.account_id);
    return {};
  }

  inline static int counter_ = 0;
  test::TempDir files_;
  std::unique_ptr<InternetTestDevice> alice_, bob_;
  PendingOffers pending_;
  std::optional<ReceiveFailure> received_;
  std::atomic<bool> receive_ran_{false};
};

TEST_F(InternetDriversTest, ASentFileIsReceivedWholeAndBothListsRecordIt) {
  bob_->change([](settings::AppConfig& c) { c.receiving_mode = settings::ReceivingMode::kAutoAcceptAnyVerified; });
  const fs::path src = files_ / "photo.jpg";
  write_pattern(src, 2 * kInternetChunkBytes + 77);
  SendRun send(*alice_, {bob_->linked->email, {src.string()}, std::nullopt, false, 0, std::nullopt});
  ASSERT_TRUE(bob_polls_until([&] { return receive_ran_.load(); }));
  ASSERT_FALSE(received_) << received_->text;

  const auto& sent = send.result();
  ASSERT_TRUE(sent.ok()) << sent.error().message();
  ASSERT_EQ(sent->size(), 1u);
  const Transfer& out = sent->front();
  EXPECT_EQ(out.status, "complete");
  EXPECT_EQ(out.transport, "relay");
  EXPECT_EQ(out.bytes, fs::file_size(src));
  EXPECT_EQ(out.filename, "photo.jpg");
  EXPECT_EQ(alice_->book->find(out.transfer_id)->status, "complete");

  const auto in = bob_->book->find(out.transfer_id);
  ASSERT_TRUE(in);
  EXPECT_EQ(in->status, "complete");
  EXPECT_EQ(in->direction, "receive");
  EXPECT_EQ(in->peer, alice_->linked->email);
  ASSERT_TRUE(in->path);
  EXPECT_EQ(fs::path(*in->path).parent_path(), bob_->downloads());
  EXPECT_EQ(*crypto::blake3_file(*in->path), *crypto::blake3_file(src));
  EXPECT_EQ(bob_->usage, (std::vector<std::string>{"relay in " + std::to_string(fs::file_size(src))}));
  EXPECT_EQ(alice_->usage, (std::vector<std::string>{"relay out " + std::to_string(fs::file_size(src))}));
  EXPECT_EQ(bob_->notes.back(), "Kestralon file received: Received photo.jpg from " + alice_->linked->email + ".");
  // Nothing is left to resume on either side, and no partial file in the downloads.
  EXPECT_FALSE(::kst::filesend::resume_state_list(*alice_->host.resume_store()).value().size());
  EXPECT_FALSE(::kst::filesend::resume_state_list(*bob_->host.resume_store()).value().size());
  for (const auto& e : fs::directory_iterator(bob_->downloads())) EXPECT_NE(e.path().extension(), ".part");
}

TEST_F(InternetDriversTest, ATrustedContactIsReceivedAtOnceOnlyWhenTheServerNamesThatAccount) {
  // Trusted by address alone, but no contact: the offer's own claim earns nothing, it waits.
  bob_->change([&](settings::AppConfig& c) { c.trusted_contacts = {alice_->linked->email}; });
  const fs::path src = files_ / "notes.txt";
  write_pattern(src, 1000);
  {
    SendRun send(*alice_, {bob_->linked->email, {src.string()}, std::nullopt, false, 0, std::nullopt});
    ASSERT_TRUE(bob_polls_until([&] { return !pending_.list().empty(); }));
    EXPECT_FALSE(receive_ran_);
    EXPECT_EQ(bob_->notes.back(), "Kestralon file offer: " + alice_->linked->email + " wants to send you a file.");
    // Declined: the sender's transfer ends with the decline.
    const auto offer = pending_.take(pending_.list().front().transfer_id);
    ASSERT_TRUE(bob_->server->offer_respond(offer->transfer_id, false).ok());
    const auto& sent = send.result();
    ASSERT_TRUE(sent.ok()) << sent.error().message();
    EXPECT_EQ(sent->front().status, "error");
    EXPECT_EQ(sent->front().error, "recipient declined the file offer");
  }

  // Once the server lists them as contacts, the same sender's offer is received without asking.
  srv().add_request(alice_->linked->email, bob_->linked->email);
  const std::string alice_id = account_id_of(*alice_, *bob_);
  ASSERT_FALSE(alice_id.empty());
  ASSERT_TRUE(
      ::kst::account::api_contact_respond(bob_->linked->api(), bob_->linked->token, std::stoll(alice_id), true).ok());
  SendRun again(*alice_, {bob_->linked->email, {src.string()}, std::nullopt, false, 0, std::nullopt});
  ASSERT_TRUE(bob_polls_until([&] { return receive_ran_.load(); }));
  EXPECT_FALSE(received_) << received_->text;
  ASSERT_TRUE(again.result().ok());
  EXPECT_EQ(again.result()->front().status, "complete");

  // A blocked account's offers are dropped without an answer.
  bob_->change([&](settings::AppConfig& c) { c.blocked_contacts = {alice_id}; });
  receive_ran_ = false;
  SendRun blocked(*alice_, {bob_->linked->email, {src.string()}, std::nullopt, false, 0, std::nullopt});
  ASSERT_TRUE(bob_polls_until([&] { return bob_->logged("filesend: dropped offer from blocked sender " + alice_id); }));
  EXPECT_FALSE(receive_ran_);
  EXPECT_TRUE(pending_.list().empty());
  alice_->quit();  // the sender stops waiting for the answer that never comes
}

TEST_F(InternetDriversTest, ARecipientWhoseDevicesAreAllOfflineGetsTheWholeRequestQueued) {
  const std::string key = ::kst::filesend::x25519_public_b64_from_secret(crypto::key_view(bob_->linked->secret));
  srv().script("/lookup", 200,
               R"({"devices":[{"device_id":"d1","pubkey":")" + key +
                   R"(","fingerprint":"x","online":false},{"device_id":"d2","pubkey":")" + key +
                   R"(","fingerprint":"y","online":false}]})");
  const fs::path a = files_ / "report.pdf", b = files_ / "b.bin", c = files_ / "c.bin";
  for (const auto& p : {a, b, c}) write_pattern(p, 10);
  auto got = run_file_send(
      alice_->host, {bob_->linked->email, {a.string(), b.string(), c.string()}, std::nullopt, false, 3, std::nullopt});
  srv().unscript("/lookup");
  ASSERT_TRUE(got.ok()) << got.error().message();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ(got->front().status, "queued");
  EXPECT_EQ(got->front().filename, "report.pdf (+2 more)");
  auto job = alice_->mail->read(got->front().transfer_id);
  ASSERT_TRUE(job.ok() && *job);
  EXPECT_EQ((*job)->paths, (std::vector<std::string>{a.string(), b.string(), c.string()}));
  EXPECT_EQ((*job)->attempts, 3u);
  EXPECT_TRUE(srv().requests_to("/offer_send").empty());
}

// An e-mail outbox entry stays in the outbox until its request has an outcome: a quit while the
// first file waits for its answer leaves every file in it (and no row cut off by the restart); the
// next start sends it again.
TEST_F(InternetDriversTest, AnOutboxEntryOutlivesAQuitBeforeItsOutcome) {
  const fs::path a = files_ / "a.bin", b = files_ / "b.bin";
  for (const auto& p : {a, b}) write_pattern(p, 100);
  const std::vector<std::string> both = {a.string(), b.string()};
  ASSERT_TRUE(alice_->mail->write({"q1", bob_->linked->email, both, alice_->host.now_ms(), 0}).ok());
  FileSendRequest r{bob_->linked->email, both, std::nullopt, true, 0, alice_->host.now_ms(), "q1"};
  {
    SendRun send(*alice_, r);
    ASSERT_TRUE(test::wait_until([&] { return !srv().requests_to("/offer_send").empty(); }, 30s));
    alice_->quit();
    ASSERT_TRUE(send.result().ok()) << send.result().error().message();
    EXPECT_TRUE(send.result()->empty());
  }
  auto kept = alice_->mail->read("q1");
  ASSERT_TRUE(kept.ok() && *kept);
  EXPECT_EQ((*kept)->paths, both);
  for (const auto& t : alice_->book->entries()) ADD_FAILURE() << "left a row: " << t.transfer_id << " " << t.status;
}

TEST_F(InternetDriversTest, AnOutboxEntryLeavesTheOutboxWithItsLastFile) {
  bob_->change([](settings::AppConfig& c) { c.receiving_mode = settings::ReceivingMode::kAutoAcceptAnyVerified; });
  const fs::path a = files_ / "a.bin";
  write_pattern(a, 100);
  const FileSendRequest r{bob_->linked->email, {a.string()}, std::nullopt, true, 0, alice_->host.now_ms(), "q1"};
  ASSERT_TRUE(alice_->mail->write({"q1", bob_->linked->email, r.paths, alice_->host.now_ms(), 0}).ok());
  SendRun again(*alice_, r);
  ASSERT_TRUE(bob_polls_until([&] { return receive_ran_.load(); }));
  ASSERT_TRUE(again.result().ok()) << again.result().error().message();
  ASSERT_EQ(again.result()->size(), 1u);
  EXPECT_EQ(again.result()->front().status, "complete");
  auto gone = alice_->mail->read("q1");
  ASSERT_TRUE(gone.ok());
  EXPECT_FALSE(gone->has_value());
}

TEST_F(InternetDriversTest, AReceiveBrokenOffMidwayResumesOverTheRelayFromItsVerifiedChunks) {
  bob_->change([](settings::AppConfig& c) { c.receiving_mode = settings::ReceivingMode::kAutoAcceptAnyVerified; });
  const fs::path src = files_ / "big.bin";
  write_pattern(src, 6 * kInternetChunkBytes + 5);
  SendRun send(*alice_, {bob_->linked->email, {src.string()}, std::nullopt, false, 0, std::nullopt});
  // The relay fails bob's fetches once his first chunk is written: a transient failure.
  std::thread breaker([&] {
    test::wait_until(
        [&] {
          for (const auto& t : bob_->book->entries())
            if (t.progress_sent > 0) return true;
          return false;
        },
        60s);
    srv().script("/relay_get", 503, R"({"error":"busy"})");
  });
  ASSERT_TRUE(bob_polls_until([&] { return receive_ran_.load(); }, 60s));
  breaker.join();
  srv().unscript("/relay_get");
  ASSERT_TRUE(received_);
  EXPECT_EQ(received_->stage, ReceiveStage::kAnswered);
  ASSERT_TRUE(send.result().ok());
  const std::string id = send.result()->front().transfer_id;
  EXPECT_EQ(send.result()->front().status, "complete") << "the relay took every chunk";
  EXPECT_EQ(bob_->status(id), "interrupted");
  EXPECT_TRUE(bob_->logged("filesend receive interrupted: "));
  auto record = ::kst::filesend::receiver_resume_load(*bob_->host.resume_store(), id);
  ASSERT_TRUE(record.ok() && *record);
  ASSERT_TRUE(fs::exists((*record)->temp_path));
  ASSERT_GE((*record)->next_seq, 1u);

  // A damaged byte in the first chunk: the resume keeps nothing after it and fetches from there.
  {
    std::fstream f((*record)->temp_path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(100);
    f.put('\x7f');
  }
  EXPECT_EQ(resume_attempt_receive(bob_->host, id), std::nullopt);
  EXPECT_EQ(bob_->status(id), "complete");
  const auto done = bob_->book->find(id);
  EXPECT_EQ(done->transport, "relay");
  ASSERT_TRUE(done->path);
  EXPECT_EQ(*crypto::blake3_file(*done->path), *crypto::blake3_file(src));
  EXPECT_FALSE(fs::exists((*record)->temp_path));
}

TEST_F(InternetDriversTest, ASendBrokenOffMidwayResumesFromTheChunkTheRelayHoldsAndAnEditedFileIsRefused) {
  bob_->change([](settings::AppConfig& c) { c.receiving_mode = settings::ReceivingMode::kAutoAcceptAnyVerified; });
  for (const bool edit : {false, true}) {
    SCOPED_TRACE(edit ? "edited" : "unchanged");
    receive_ran_ = false;
    const fs::path src = files_ / (edit ? "edited.bin" : "whole.bin");
    write_pattern(src, 5 * kInternetChunkBytes + 3);
    SendRun send(*alice_, {bob_->linked->email, {src.string()}, std::nullopt, false, 0, std::nullopt});
    std::thread breaker([&] {
      test::wait_until(
          [&] {
            for (const auto& t : alice_->book->entries())
              if (t.progress_sent > 0 && t.status == "sending") return true;
            return false;
          },
          60s);
      srv().script("/relay_put", 507, R"({"error":"full"})");
    });
    std::thread receiver([&] { (void)bob_polls_until([&] { return receive_ran_.load(); }, 120s); });
    const auto& sent = send.result();
    breaker.join();
    srv().unscript("/relay_put");
    ASSERT_TRUE(sent.ok()) << sent.error().message();
    const std::string id = sent->front().transfer_id;
    EXPECT_EQ(sent->front().status, "interrupted");
    EXPECT_TRUE(alice_->logged("filesend send interrupted: "));
    if (edit) write_pattern(src, 5 * kInternetChunkBytes + 3, 1);
    EXPECT_EQ(resume_attempt_send(alice_->host, id), std::nullopt);
    if (edit) {
      EXPECT_EQ(alice_->status(id), "error");
      EXPECT_EQ(alice_->book->find(id)->error, "received file content does not match the sender's manifest hash");
      bob_->quit();
      receiver.join();
      bob_->unquit();
      continue;
    }
    EXPECT_EQ(alice_->status(id), "complete");
    receiver.join();
    ASSERT_FALSE(received_) << received_->text;
    const auto in = bob_->book->find(id);
    ASSERT_TRUE(in && in->path);
    EXPECT_EQ(*crypto::blake3_file(*in->path), *crypto::blake3_file(src));
  }
}

// A file most of which crossed the LAN rung before the link dropped: the send resumes over the
// relay from the chunk the receiver confirmed, not from the first, and a receive resumed before
// the sender came back waits for it again instead of giving up its part.
TEST_F(InternetDriversTest, ASendBrokenOnTheLanRungResumesFromTheReceiversConfirmedChunk) {
  auto mdns = platform::memory_mdns_network();
  // Five chunk frames and the handshake go out; the sixth chunk breaks the link.
  CuttingTcpNetwork cutting(5 * (kInternetChunkBytes + 30) + 1000);
  alice_->host.tcp = &cutting;
  bob_->host.tcp = &platform::linux_tcp_network();
  for (auto* d : {alice_.get(), bob_.get()})
    d->host.route_network = [] { return std::make_unique<test::LoopbackRouteNetwork>(); };
  alice_->host.mdns = [&] { return std::shared_ptr<platform::MdnsResponder>(mdns->responder("alice", {"127.0.0.1"})); };
  bob_->host.mdns = [&] { return std::shared_ptr<platform::MdnsResponder>(mdns->responder("bob", {"127.0.0.1"})); };
  for (auto* d : {alice_.get(), bob_.get()})
    d->change([](settings::AppConfig& c) {
      c.receiving_mode = settings::ReceivingMode::kAutoAcceptAnyVerified;
      c.privacy_mode = settings::PrivacyMode::kPreferDirect;
    });
  const fs::path src = files_ / "most.bin";
  write_pattern(src, 6 * kInternetChunkBytes + 5);  // seven chunks
  SendRun send(*alice_, {bob_->linked->email, {src.string()}, std::nullopt, false, 0, std::nullopt});
  ASSERT_TRUE(bob_polls_until([&] { return receive_ran_.load(); }, 60s));
  const auto& sent = send.result();
  ASSERT_TRUE(sent.ok()) << sent.error().message();
  const std::string id = sent->front().transfer_id;
  EXPECT_EQ(sent->front().status, "interrupted");
  EXPECT_EQ(sent->front().transport, "lan");
  ASSERT_TRUE(received_);
  EXPECT_EQ(bob_->status(id), "interrupted");

  auto sender_record = ::kst::filesend::sender_resume_load(*alice_->host.resume_store(), id);
  auto receiver_record = ::kst::filesend::receiver_resume_load(*bob_->host.resume_store(), id);
  ASSERT_TRUE(sender_record.ok() && *sender_record && receiver_record.ok() && *receiver_record);
  const std::uint64_t from = (*sender_record)->next_seq;
  EXPECT_GE(from, 4u) << "the receiver confirmed four chunks before the link dropped";
  EXPECT_LE(from, (*receiver_record)->next_seq);
  ::kst::filesend::resume_record_wipe(**sender_record);

  // The sender is late: the receive waits its patience out and stays resumable with its part.
  bob_->host.chunk_patience = 4;
  EXPECT_NE(resume_attempt_receive(bob_->host, id), std::nullopt);
  EXPECT_EQ(bob_->status(id), "interrupted");
  EXPECT_TRUE(fs::exists((*receiver_record)->temp_path));

  bob_->host.chunk_patience = 400;
  std::optional<std::string> receive_left = "not run";
  std::thread receiver([&] { receive_left = resume_attempt_receive(bob_->host, id); });
  const std::size_t puts_before = srv().requests_to("/relay_put").size();
  EXPECT_EQ(resume_attempt_send(alice_->host, id), std::nullopt);
  receiver.join();
  EXPECT_EQ(receive_left, std::nullopt);
  EXPECT_EQ(srv().requests_to("/relay_put").size() - puts_before, 7 - from);
  EXPECT_EQ(alice_->status(id), "complete");
  EXPECT_EQ(bob_->status(id), "complete");
  const auto in = bob_->book->find(id);
  ASSERT_TRUE(in && in->path);
  EXPECT_EQ(*crypto::blake3_file(*in->path), *crypto::blake3_file(src));

  // What the counters and the telemetry saw: one send on the LAN rung that failed, resumed from
  // the confirmed chunk; each resume attempt announced once.
  const auto& c = alice_->counters;
  EXPECT_EQ(c.get(Reliability::kXferStarted), 1u);
  EXPECT_EQ(c.get(Reliability::kXferFailed), 1u);
  EXPECT_EQ(c.get(Reliability::kXferCompleted), 0u);
  EXPECT_EQ(c.get(Reliability::kXferRungLan), 1u);
  EXPECT_EQ(c.get(Reliability::kXferResumed), 1u);
  EXPECT_EQ(c.get(Reliability::kXferResumeChunksSkipped), from);
  EXPECT_EQ(c.get(Reliability::kXferChunksSent), 5u + 7u - from) << "five on the LAN rung, the rest by the relay";
  EXPECT_EQ(alice_->telemetry, (std::vector<std::string>{"xfer_resumed relay"}));
  EXPECT_EQ(bob_->telemetry, (std::vector<std::string>{"xfer_resumed relay", "xfer_resumed relay"}));
}

TEST_F(InternetDriversTest, AnAcceptedOfferLeavesThePendingListOnlyOnceItsReceiveCanStart) {
  bob_->change([](settings::AppConfig& c) { c.receiving_mode = settings::ReceivingMode::kAlwaysAsk; });
  const fs::path src = files_ / "slides.pdf";
  write_pattern(src, 3000);
  const auto receive = [this](const ::kst::quic::IncomingOffer& o) {
    return receive_into_download_folder(bob_->host, o);
  };
  // A sender whose address has capitals: trusting it keeps the lower-case form.
  auto carol = test::internet_test_device(srv(), "Carol" + std::to_string(counter_) + "@Example.ORG");
  ASSERT_TRUE(carol);
  SendRun send(*carol, {bob_->linked->email, {src.string()}, std::nullopt, false, 0, std::nullopt});
  ASSERT_TRUE(bob_polls_until([&] { return !pending_.list().empty(); }));
  const std::string id = pending_.list().front().transfer_id;

  // The list names the sender where the seal proves the address (carol's device sealed it, and
  // the server lists it for her address), and nobody where it does not (the same seal claimed for
  // alice's address).
  const auto shown = pending_.shown(id);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->sender, pending_.list().front().from_email);
  EXPECT_EQ(shown->filename, "slides.pdf");
  EXPECT_EQ(shown->size, 3000u);
  auto forged = pending_.list().front();
  forged.from_email = alice_->linked->email;
  EXPECT_EQ(pending_offer_shown(bob_->host, bob_->linked->api(), bob_->linked->token, forged, std::nullopt).sender,
            std::nullopt);

  // Without a download folder nothing is answered and the offer stays.
  const auto downloads = bob_->host.downloads;
  bob_->host.downloads = [] { return std::optional<fs::path>(); };
  auto answered = offer_answer(bob_->host, pending_, id, true, false, receive);
  ASSERT_FALSE(answered.ok());
  EXPECT_EQ(answered.error().message, "no download folder is available");
  EXPECT_EQ(pending_.list().size(), 1u);
  bob_->host.downloads = downloads;

  // A receive that failed before the server heard of it puts the offer back.
  answered = offer_answer(bob_->host, pending_, id, true, false, [](const ::kst::quic::IncomingOffer&) {
    return std::optional<ReceiveFailure>(
        ReceiveFailure{"no device key; relink the account", ReceiveStage::kNotStarted});
  });
  ASSERT_FALSE(answered.ok());
  EXPECT_EQ(pending_.list().size(), 1u);

  // Accepted and trusted: the sender's address is kept in lower case, the file arrives.
  answered = offer_answer(bob_->host, pending_, id, true, true, receive);
  ASSERT_TRUE(answered.ok()) << answered.error().message;
  EXPECT_TRUE(pending_.list().empty());
  EXPECT_EQ(bob_->settings->snapshot()->trusted_contacts,
            (std::vector<std::string>{"carol" + std::to_string(counter_) + "@example.org"}));
  ASSERT_TRUE(send.result().ok());
  EXPECT_EQ(send.result()->front().status, "complete");
  EXPECT_EQ(offer_answer(bob_->host, pending_, id, true, false, receive).error().message, "no such pending offer");

  // A decline is recorded without opening the manifest, and the sender learns of it.
  SendRun declined(*alice_, {bob_->linked->email, {src.string()}, std::nullopt, false, 0, std::nullopt});
  ASSERT_TRUE(bob_polls_until([&] { return !pending_.list().empty(); }));
  const std::string second = pending_.list().front().transfer_id;
  ASSERT_TRUE(offer_answer(bob_->host, pending_, second, false, false, receive).ok());
  const auto row = bob_->book->find(second);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->status, "declined");
  EXPECT_EQ(row->filename, std::nullopt);
  ASSERT_TRUE(declined.result().ok());
  EXPECT_EQ(declined.result()->front().error, "recipient declined the file offer");
}

// The server's offers are outside input: one entry per id, and past the count or the bytes of
// sealed manifests the oldest go, each reported.
TEST(InternetPoll, PendingOffersAreOnePerIdAndTheOldestGoPastTheirBounds) {
  const auto offer = [](std::string id, std::size_t bytes) {
    return ::kst::quic::IncomingOffer{std::move(id), "7", "a@example.org", Bytes(bytes, 1), std::nullopt};
  };
  PendingOffers pending;
  std::vector<std::string> dropped;
  const auto note = [&](const ::kst::quic::IncomingOffer& o) { dropped.push_back(o.transfer_id); };
  EXPECT_TRUE(pending.append(offer("t0", 10), {"a.txt", 1, std::nullopt}, note));
  EXPECT_FALSE(pending.append(offer("t0", 10), {}, note));
  EXPECT_EQ(pending.shown("t0")->filename, "a.txt");
  for (std::size_t i = 1; i <= kPendingOffersMax; ++i)
    EXPECT_TRUE(pending.append(offer("t" + std::to_string(i), 10), {}, note));
  EXPECT_EQ(dropped, std::vector<std::string>{"t0"});
  EXPECT_EQ(pending.list().size(), kPendingOffersMax);
  EXPECT_EQ(pending.list().front().transfer_id, "t1");
  // One large manifest pushes out as many of the oldest as its bytes need.
  dropped.clear();
  EXPECT_TRUE(pending.append(offer("big", kPendingOfferBytesMax - 5 * 10), {}, note));
  // 32 of 10 bytes and one of the cap less 50: the 27 oldest go, 5 of 10 bytes stay beside it.
  std::vector<std::string> oldest;
  for (int i = 1; i <= 27; ++i) oldest.push_back("t" + std::to_string(i));
  EXPECT_EQ(dropped, oldest);
  EXPECT_EQ(pending.list().size(), 6u);
  EXPECT_EQ(pending.list().back().transfer_id, "big");
}

TEST(InternetPoll, TheWaitDoublesFromFiveSecondsToFiveMinutesWithinTenPercent) {
  const std::vector<std::int64_t> base = {5'000, 10'000, 20'000, 40'000, 80'000, 160'000, 300'000, 300'000};
  for (std::uint32_t f = 0; f < base.size(); ++f) {
    SCOPED_TRACE(f);
    EXPECT_EQ(poll_delay_ms(f, 0), base[f] - base[f] / 10);
    const std::int64_t most = poll_delay_ms(f, 999'999'999);
    EXPECT_GE(most, base[f] - base[f] / 10);
    EXPECT_LT(most, base[f] + base[f] / 10);
  }
  EXPECT_EQ(poll_delay_ms(UINT32_MAX, 0), 270'000);
}

TEST(InternetPoll, AnOutageIsLoggedWhenItBeginsEveryHundredthFailureAndWhenItEnds) {
  PollReachability r;
  EXPECT_EQ(r.succeeded(1), std::nullopt);
  EXPECT_EQ(r.failed(60'000, "down"), "filesend poll: unreachable: down (backing off up to 5 min)");
  for (int i = 2; i < 100; ++i) EXPECT_EQ(r.failed(60'000, "down"), std::nullopt) << i;
  EXPECT_EQ(r.failed(60'000, "still"), "filesend poll: still unreachable after 100 attempts, last error: still");
  EXPECT_EQ(r.unreachable_since_ms(), 60'000u);
  EXPECT_EQ(r.succeeded(60'000 + 3 * 60'000 + 59'999),
            "filesend poll: reachable again after 100 failed attempts, 3 minutes");
  EXPECT_EQ(r.failures(), 0u);
}

// The detail an "xfer_failed" event carries: the link's failures read as the network even where
// their category is storage; a relay that lost the transfer is internal.
TEST(InternetPolicy, AFailuresTelemetryDetailNamesItsKind) {
  const std::vector<std::pair<Error, std::string_view>> cases{
      {core_error(CoreError::from_errno(ECONNRESET)), "network"},
      {core_error(CoreError::lan_protocol("bad lan frame")), "network"},
      {core_error(CoreError::transport("no lan peer")), "network"},
      {core_error(CoreError::plain(CoreErrorCode::kPeerNotAvailable)), "peer_gone"},
      {core_error(CoreError::truncated(10, 4)), "storage"},
      {core_error(CoreError::plain(CoreErrorCode::kTransferNotFound)), "internal"},
      {Error("not a core error"), "internal"},
  };
  for (const auto& [error, detail] : cases) {
    EXPECT_EQ(transfer_failure_detail(error), detail) << error.message();
  }
}

TEST(InternetPolicy, DirectRungsFollowThePrivacyModeAndTheContactsOverride) {
  using settings::DirectOverride;
  using settings::PrivacyMode;
  struct Case {
    PrivacyMode mode;
    std::optional<DirectOverride> over;
    std::vector<std::string> trusted;
    bool direct;
  };
  const std::vector<Case> cases = {
      {PrivacyMode::kPreferDirect, std::nullopt, {}, true},
      {PrivacyMode::kPreferDirect, DirectOverride::kForceRelay, {}, false},
      {PrivacyMode::kRelayDefault, DirectOverride::kAllowDirect, {}, true},
      {PrivacyMode::kRelayDefault, DirectOverride::kInherit, {}, false},
      {PrivacyMode::kAskFirst, std::nullopt, {"pal@x.org"}, false},
      {PrivacyMode::kDirectTrusted, std::nullopt, {"pal@x.org"}, true},
      // The trusted list is compared exactly here.
      {PrivacyMode::kDirectTrusted, std::nullopt, {"Pal@x.org"}, false},
  };
  for (const auto& c : cases) {
    settings::AppConfig config;
    config.privacy_mode = c.mode;
    config.trusted_contacts = c.trusted;
    if (c.over) config.per_contact_direct["pal@x.org"] = *c.over;
    EXPECT_EQ(internet_direct_allowed(config, "pal@x.org"), c.direct)
        << static_cast<int>(c.mode) << " " << (c.over ? static_cast<int>(*c.over) : -1);
  }
}

}  // namespace
}  // namespace kst::desktop::filesend
