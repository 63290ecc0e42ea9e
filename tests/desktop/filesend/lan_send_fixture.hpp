#pragma once
// A LAN mesh for the own-device send tests: one member, "0b000000", whose every dial is a stream
// pair with a real receiver (core/filesend's inbox) on the other end, served on a thread of its
// own. A dial waits for the previous receiver to finish, so a broken receipt is parked before the
// sender comes back. `member_absent` makes the member unknown; `member_dead` answers the dial and
// then never says another word, as a device that vanished mid-send: the sender's next read (or,
// once the socket buffers are full, its next write) blocks until the link's time-out.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/error/core_error.hpp"
#include "core/filesend/lan_offer_inbox.hpp"
#include "desktop/sync/lan_seam.hpp"
#include "platform/tcp.hpp"

namespace kst::desktop::filesend::test_support {

inline const std::string kMemberId = "0b000000";

class PipeLink final : public sync::LanMemberSession {
 public:
  PipeLink(std::unique_ptr<platform::TcpStream> stream, std::uint32_t version)
      : stream_(std::move(stream)), session_(*stream_, {kMemberId, "Laptop", version, std::nullopt}, std::nullopt) {}
  ~PipeLink() override { stream_->shutdown(); }
  kst::lan::Session& session() override { return session_; }
  void abort() override { stream_->shutdown(); }
  std::string address() const override { return "pipe"; }
  platform::TcpStream& stream() { return *stream_; }

 private:
  std::unique_ptr<platform::TcpStream> stream_;
  kst::lan::Session session_;
};

class PipeMesh final : public sync::LanRuntime {
 public:
  PipeMesh(std::shared_ptr<::kst::filesend::LanOfferInbox> inbox, std::uint32_t version)
      : inbox_(std::move(inbox)), version_(version) {}
  ~PipeMesh() override { join(); }

  std::uint16_t port() const override { return 0; }
  std::vector<commands::PeerView> peer_status_list() override { return {}; }
  void publish_mode(const sync::ModeEvent&) override {}
  bool discovery_available() const override { return false; }
  void publish_clip(std::string, Bytes) override {}
  void publish_marker(const ::kst::mesh::MarkerEvent&) override {}
  void seed_markers(std::vector<::kst::mesh::MarkerEvent>) override {}
  void publish_markers(std::vector<::kst::mesh::MarkerEvent>) override {}
  void request_sync() override {}
  void fetch_clip_copy(std::string, std::function<void(std::optional<Bytes>)>) override {}  // no peer has a copy
  void shutdown() override {}

  Result<std::unique_ptr<sync::LanMemberSession>> dial_member(std::string_view id) override {
    join();
    ++dials;
    if (absent_dials.load() > 0) {
      --absent_dials;
      return core_error(CoreError::plain(CoreErrorCode::kPeerNotAvailable));
    }
    if (member_absent || id != kMemberId) return core_error(CoreError::plain(CoreErrorCode::kPeerNotAvailable));
    auto pair = platform::linux_stream_pair();
    if (!pair.ok()) return std::move(pair).error();
    // A dead member's link times out long after any test's deadline.
    const auto timeout = member_dead ? std::chrono::seconds(120) : std::chrono::seconds(10);
    for (auto* s : {pair->first.get(), pair->second.get()}) (void)s->set_timeouts(timeout, timeout);
    auto link = std::make_unique<PipeLink>(std::move(pair->first), version_);
    last_link = link.get();
    if (member_dead) {
      dead_end = std::move(pair->second);
      dead_dialled = true;
      return std::unique_ptr<sync::LanMemberSession>(std::move(link));
    }
    receiver_ = std::thread([this, in = std::shared_ptr<platform::TcpStream>(std::move(pair->second))] {
      kst::lan::Session s(*in, {"0a000000", "Desk", version_, std::nullopt}, std::nullopt);
      if (lan_read_op_frame(s).ok()) (void)inbox_->serve(s);
      in->shutdown();
    });
    return std::unique_ptr<sync::LanMemberSession>(std::move(link));
  }

  void join() {
    if (receiver_.joinable()) receiver_.join();
  }

  bool member_absent = false;
  std::atomic<int> absent_dials{0};  // the next dials that find no member (it went away for a while)
  bool member_dead = false;
  std::unique_ptr<platform::TcpStream> dead_end;  // the far end of a dead member's link
  std::atomic<bool> dead_dialled{false};          // dead_end is set
  int dials = 0;
  PipeLink* last_link = nullptr;  // the newest link, while its send runs

 private:
  std::shared_ptr<::kst::filesend::LanOfferInbox> inbox_;
  std::uint32_t version_;
  std::thread receiver_;
};

}  // namespace kst::desktop::filesend::test_support
