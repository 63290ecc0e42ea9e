#pragma once
// The host's side of a paired device's request, whatever route it came by: who may ask, the
// request-id cache that answers a repeated envelope with the very same sealed reply (and refuses an
// id reused for another message), the sharing settings, the four request kinds, and the sealed
// answer. A fetch also hands back the prepared transfer, which the route then streams.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/base/result.hpp"
#include "core/base/stop_token.hpp"
#include "core/crypto/key.hpp"
#include "core/shared_files/share_messages.hpp"
#include "core/shared_files/share_transfer.hpp"
#include "core/shared_files/shared_catalog.hpp"
#include "core/shared_files/shared_files_settings.hpp"

namespace kst::desktop::shared_files {

namespace sf = ::kst::shared_files;

inline constexpr std::size_t kRequestCacheMax = 2048;
inline constexpr std::uint32_t kDownloadSlotsMax = 4;

// The answers already sent, by (sender, id), until the request they answer expires.
class RequestCache {
 public:
  struct Cached {
    sf::SharedFilesEnvelope reply;
    crypto::Bytes32 digest{};
    bool started_download = false;
  };
  enum class Found : std::uint8_t { kNew, kRepeat, kReused, kFull };
  struct Lookup {
    Found found = Found::kNew;
    sf::SharedFilesEnvelope reply;  // kRepeat: the reply sent before
  };
  // Drops expired answers first (one expiring exactly now stays).
  Lookup find(const std::string& sender, const std::string& id, const crypto::Bytes32& digest, std::uint64_t now_s);
  void remember(const std::string& sender, const std::string& id, Cached cached);
  // Drops the answer to (sender, id), so the same request is worked on again.
  void forget(const std::string& sender, const std::string& id);
  std::size_t size() const;

 private:
  mutable std::mutex m_;
  std::unordered_map<std::string, Cached> map_;  // key: sender "\n" id
};

// The four download places shared by the downloads this device serves and the ones it makes.
class DownloadSlots {
 public:
  class Lease {
   public:
    Lease() = default;
    explicit Lease(DownloadSlots* slots) : slots_(slots) {}
    Lease(Lease&& o) noexcept : slots_(std::exchange(o.slots_, nullptr)) {}
    Lease& operator=(Lease&& o) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();

   private:
    DownloadSlots* slots_ = nullptr;
  };
  // None when four are in use.
  std::optional<Lease> try_take();
  std::uint32_t in_use() const { return used_.load(); }

 private:
  std::atomic<std::uint32_t> used_{0};
};

// What the handler needs of the running share.
class HostShare {
 public:
  virtual ~HostShare() = default;
  // The sender's key text is that of one of the vault's trusted devices.
  virtual bool peer_allowed(std::string_view sender_text) const = 0;
  virtual sf::Settings settings() const = 0;
  virtual bool enabled() const = 0;
  virtual std::uint64_t generation() const = 0;
  // The owner turned sharing on from this device since the program started.
  virtual bool enabled_locally() const = 0;
  virtual Result<sf::ShareStatus> folder_status() = 0;
  // Turns the share on or off, as the local switch does (without its hold and start marks).
  virtual Status apply_enabled(bool enabled) = 0;
  struct Snapshot {
    std::shared_ptr<const sf::SharedRoot> root;
    std::shared_ptr<const sf::SharedCatalog> catalog;
  };
  // The current catalog, scanned now when none is cached.
  virtual Result<Snapshot> catalog_snapshot() = 0;
  // Sharing still on, still the same generation, the sender still trusted, the root still there.
  virtual bool share_still_valid(std::uint64_t generation, std::string_view sender, const sf::SharedRoot& root) = 0;
  // The lock the local switch takes too.
  virtual std::mutex& config_lock() = 0;
  virtual std::uint64_t now_s() const = 0;
  // A served download's cancel flag, under its transfer id in the transfer list's cancel table;
  // released once its download has ended.
  virtual std::shared_ptr<StopToken> served_register(const std::string& id) {
    (void)id;
    return std::make_shared<StopToken>();
  }
  virtual void served_release(const std::string& id) { (void)id; }
};

// Releases a served download's cancel registration when it goes.
class ServedRegistration {
 public:
  ServedRegistration() = default;
  ServedRegistration(HostShare* share, std::string id) : share_(share), id_(std::move(id)) {}
  ServedRegistration(ServedRegistration&& o) noexcept
      : share_(std::exchange(o.share_, nullptr)), id_(std::move(o.id_)) {}
  ServedRegistration& operator=(ServedRegistration&& o) noexcept {
    if (this != &o) {
      release();
      share_ = std::exchange(o.share_, nullptr);
      id_ = std::move(o.id_);
    }
    return *this;
  }
  ServedRegistration(const ServedRegistration&) = delete;
  ServedRegistration& operator=(const ServedRegistration&) = delete;
  ~ServedRegistration() { release(); }

 private:
  void release() {
    if (share_ != nullptr) std::exchange(share_, nullptr)->served_release(id_);
  }
  HostShare* share_ = nullptr;
  std::string id_;
};

struct HostKeys {
  crypto::Key32 device_secret;
  crypto::Key32 group_key;
};

// A fetch being served: its prepared file, its place among the four, its id in the transfer list
// and the flag that cancels it. The registration goes before the place is given back.
struct ServedDownload {
  sf::SharedTransfer transfer;
  std::shared_ptr<const sf::SharedRoot> root;
  std::uint64_t generation = 0;
  DownloadSlots::Lease slot;
  std::string served_id;  // a new random id, not the request's
  std::shared_ptr<StopToken> cancel = std::make_shared<StopToken>();
  ServedRegistration registration;
};

struct HostAnswer {
  sf::SharedFilesEnvelope reply;
  std::optional<ServedDownload> download;
};

struct HostContext {
  HostShare& share;
  // Read once for each request: the group key follows a rekey while the host runs.
  std::function<HostKeys()> keys;
  RequestCache& cache;
  DownloadSlots& slots;
};

// A failure means no sealed answer exists and nothing is sent; every failure after the request
// was opened and found new is a sealed "error" answer instead.
Result<HostAnswer> shared_files_host_handle(HostContext& host, const sf::SharedFilesEnvelope& envelope, bool via_relay);

// SHA-256 of the envelope's compact JSON as this host writes it.
crypto::Bytes32 request_digest(const sf::SharedFilesEnvelope& envelope);

}  // namespace kst::desktop::shared_files
