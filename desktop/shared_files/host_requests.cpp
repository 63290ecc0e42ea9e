/*
 * Turns one sealed request into one sealed answer. shared_files_host_handle checks the sender,
 * opens the envelope, asks the RequestCache, runs the handler for the request's kind and seals the
 * result. Handlers return an Outcome, so a refusal takes the same way back as an answer. A fetch
 * gathers its download place and cancel registration in a ServedDownload, and dropping that gives
 * both back.
 */
#include "desktop/shared_files/host_requests.hpp"

#include <variant>

#include "core/base/encoding.hpp"
#include "core/crypto/sha256.hpp"
#include "core/crypto/uuid.hpp"
#include "core/shared_files/share_error.hpp"
#include "core/shared_files/share_keys.hpp"
#include "desktop/shared_files/client_requests.hpp"

namespace kst::desktop::shared_files {

namespace {

// The line break keeps pairs apart: without it, sender "ab" with id "c" and sender "a" with id
// "bc" would share the key "abc".
std::string cache_key(const std::string& sender, const std::string& id) { return sender + "\n" + id; }

// What a request comes to before it is sealed: an answer, or a refusal that is sealed as one.
struct Outcome {
  Result<sf::Response> response;
  std::optional<ServedDownload> download;
};

Outcome refusal(std::string_view text) { return {sf::share_message(text), std::nullopt}; }

Result<sf::Response> status_response(HostShare& share) {
  KST_TRY(sf::ShareStatus status, share.folder_status());
  return sf::Response{sf::StatusResponse{std::move(status)}};
}

Outcome set_enabled(HostShare& share, bool enabled) {
  // Held from reading the settings until the change is applied, so the local switch, which takes
  // the same lock, cannot set a hold in between.
  const std::lock_guard lock(share.config_lock());
  const sf::Settings settings = share.settings();
  if (!settings.remote_management) return refusal("Remote sharing management has not been allowed on this device.");
  // This test and the next apply to turning on only; turning off needs no more than remote
  // management.
  if (enabled && settings.local_hold) return refusal("Sharing was turned off on the host. Turn it on there first.");
  if (enabled && !share.enabled_locally() && !settings.remote_after_restart)
    return refusal("The host restarted. Turn sharing on there once before managing it remotely.");
  if (!share.apply_enabled(enabled).ok())
    return refusal("The sharing state could not be changed. Check the host device.");
  // Read after the change, so the client gets the state that resulted.
  return {status_response(share), std::nullopt};
}

Outcome catalog(HostShare& share, const sf::CatalogRequest& r) {
  if (!share.enabled()) return {sf::share_access_removed(), std::nullopt};
  // The snapshot shares ownership of the catalog, which therefore stays alive while the page is
  // cut even if the share moves on to another.
  auto snapshot = share.catalog_snapshot();
  if (!snapshot.ok()) return {std::move(snapshot).error(), std::nullopt};
  auto page = sf::shared_catalog_page(*snapshot->catalog, r.revision, r.cursor);
  if (!page.ok()) return {std::move(page).error(), std::nullopt};
  return {sf::Response{sf::CatalogResponse{std::move(page).value()}}, std::nullopt};
}

Outcome fetch(HostContext& host, const sf::SharedFilesEnvelope& envelope, const sf::FetchRequest& r) {
  HostShare& share = host.share;
  if (!share.enabled()) return {sf::share_access_removed(), std::nullopt};
  // Read before the catalog: if the generation moves on during a scan, the older number makes
  // `still` fail below.
  const std::uint64_t generation = share.generation();
  auto snapshot = share.catalog_snapshot();
  if (!snapshot.ok()) return {std::move(snapshot).error(), std::nullopt};
  const auto& [root, cat] = *snapshot;
  // The client chose from another share or revision, so it is turned away before a download place
  // is taken.
  if (r.share_id != root->share_id || r.revision != cat->revision) return {sf::share_catalog_changed(), std::nullopt};
  std::optional<DownloadSlots::Lease> slot = host.slots.try_take();
  if (!slot) return refusal("This host is serving four downloads. Try again shortly.");
  ServedDownload served;
  served.root = root;
  served.generation = generation;
  // The lease moves into `served`; from here a return without `served` frees the place through its
  // destructor.
  served.slot = std::move(*slot);
  auto served_id = new_request_id();
  if (!served_id.ok()) return {std::move(served_id).error(), std::nullopt};
  served.served_id = std::move(served_id).value();
  served.cancel = share.served_register(served.served_id);
  // Ties the registration to `served` at once, so the refusals below release it too.
  served.registration = ServedRegistration(&share, served.served_id);
  const sf::Entry* entry = nullptr;
  for (const sf::Entry& e : cat->entries) {
    if (e.id == r.entry_id) {
      entry = &e;
      break;
    }
  }
  if (entry == nullptr) return refusal("The file is no longer listed.");
  if (entry->version != r.version) return {sf::share_file_changed(), std::nullopt};
  auto file = sf::shared_entry_resolve(*root, *cat, r.entry_id, r.version);
  if (!file.ok()) return {std::move(file).error(), std::nullopt};
  const std::shared_ptr<StopToken> cancel = served.cancel;
  // Tells the preparation whether to go on. The expiry second itself still counts: a request
  // expiring at 1000 goes on at 1000 and stops at 1001.
  const sf::KeepGoing still = [&share, &host, generation, &envelope, cancel, root = root.get()] {
    return share.share_still_valid(generation, envelope.sender, *root) && !cancel->stop_requested() &&
           host.share.now_s() <= envelope.expires;
  };
  auto prepared = sf::shared_transfer_prepare(std::move(file).value(), envelope.id, entry->name, still);
  if (!prepared.ok()) return {std::move(prepared).error(), std::nullopt};
  served.transfer = std::move(prepared).value();
  // Built before the return, which moves `served` away.
  sf::Response response{sf::DownloadResponse{served.transfer.download()}};
  return {std::move(response), std::move(served)};
}

// Only a sentence meant for the user travels: an operating-system text stays on the host.
std::string answer_text(const Error& e) {
  if (sf::share_error_is(e, sf::ShareErrorKind::kIo)) return "The selected file or folder could not be read.";
  return e.message();
}

}  // namespace

RequestCache::Lookup RequestCache::find(const std::string& sender, const std::string& id, const crypto::Bytes32& digest,
                                        std::uint64_t now_s) {
  const std::lock_guard lock(m_);
  // Expired answers leave only here, so size() may count some until the next lookup. Sweeping
  // first keeps them from filling the cache.
  std::erase_if(map_, [now_s](const auto& kv) { return kv.second.reply.expires < now_s; });
  const auto it = map_.find(cache_key(sender, id));
  if (it != map_.end()) {
    // A fetch that started a download is not replayed, even for an identical envelope: the stored
    // reply has no prepared transfer to go with it.
    if (it->second.digest == digest && !it->second.started_download) return {Found::kRepeat, it->second.reply};
    return {Found::kReused, {}};
  }
  // Comes after the search, so a full cache still answers repeats and turns away new ids only.
  if (map_.size() >= kRequestCacheMax) return {Found::kFull, {}};
  return {};
}

void RequestCache::remember(const std::string& sender, const std::string& id, Cached cached) {
  const std::lock_guard lock(m_);
  map_.insert_or_assign(cache_key(sender, id), std::move(cached));
}

void RequestCache::forget(const std::string& sender, const std::string& id) {
  const std::lock_guard lock(m_);
  map_.erase(cache_key(sender, id));
}

std::size_t RequestCache::size() const {
  const std::lock_guard lock(m_);
  return map_.size();
}

DownloadSlots::Lease& DownloadSlots::Lease::operator=(Lease&& o) noexcept {
  if (this != &o) {
    // The place held so far is given back before the other is taken over. With three in use, two
    // of them held by these leases, the count drops to two.
    if (slots_ != nullptr) slots_->used_.fetch_sub(1);
    slots_ = std::exchange(o.slots_, nullptr);
  }
  return *this;
}

DownloadSlots::Lease::~Lease() {
  if (slots_ != nullptr) slots_->used_.fetch_sub(1);
}

std::optional<DownloadSlots::Lease> DownloadSlots::try_take() {
  std::uint32_t used = used_.load();
  do {
    if (used >= kDownloadSlotsMax) return std::nullopt;
  } while (!used_.compare_exchange_weak(used, used + 1));
  return Lease(this);
}

crypto::Bytes32 request_digest(const sf::SharedFilesEnvelope& envelope) {
  // Hashes the parsed envelope written out again, so texts that differ only in layout count as the
  // same message.
  return crypto::core_sha256(as_bytes(sf::envelope_serialize(envelope)));
}

Result<HostAnswer> shared_files_host_handle(HostContext& host, const sf::SharedFilesEnvelope& envelope,
                                            bool via_relay) {
  HostShare& share = host.share;
  if (!share.peer_allowed(envelope.sender))
    return sf::share_message("This device has not been paired or its access was removed.");
  KST_TRY(const crypto::Bytes32 sender_key, sf::shared_device_key_from_text(envelope.sender));
  // `keys` is built from views of `own` and `sender_key`, so both must live until the reply is
  // sealed.
  const HostKeys own = host.keys();
  const sf::MessageKeys keys{crypto::key_view(own.device_secret), crypto::KeyView(sender_key),
                             crypto::key_view(own.group_key)};
  // Opened before the cache is asked, so a message that does not open can neither fetch a stored
  // reply nor add one.
  KST_TRY(const sf::Request request, sf::shared_message_open(envelope, keys, false, share.now_s()));
  const crypto::Bytes32 digest = request_digest(envelope);
  RequestCache::Lookup seen = host.cache.find(envelope.sender, envelope.id, digest, share.now_s());
  switch (seen.found) {
    case RequestCache::Found::kRepeat:
      return HostAnswer{std::move(seen.reply), std::nullopt};
    case RequestCache::Found::kReused:
      return sf::share_message("The request ID was reused for a different message.");
    case RequestCache::Found::kFull:
      return sf::share_message("The sharing request cache is full. Try again later.");
    case RequestCache::Found::kNew:
      break;
  }

  // A placeholder that each branch below replaces.
  Outcome outcome{sf::share_message(""), std::nullopt};
  // Tested ahead of the kinds, so over the relay even a status request is refused while `internet`
  // is off.
  if (via_relay && !share.settings().internet) {
    outcome = refusal("This device permits LAN sharing only.");
  } else if (std::holds_alternative<sf::StatusRequest>(request.value)) {
    outcome = {status_response(share), std::nullopt};
  } else if (const auto* on = std::get_if<sf::SetEnabledRequest>(&request.value)) {
    outcome = set_enabled(share, on->enabled);
  } else if (const auto* c = std::get_if<sf::CatalogRequest>(&request.value)) {
    outcome = catalog(share, *c);
  } else {
    // std::get throws if the variant holds another type, so a new request kind needs its own
    // branch above.
    outcome = fetch(host, envelope, std::get<sf::FetchRequest>(request.value));
  }
  const sf::Response response = outcome.response.ok()
                                    ? std::move(outcome.response).value()
                                    : sf::Response{sf::ErrorResponse{answer_text(outcome.response.error())}};
  // The reply takes over the request's id, which the client compares, and its expiry, which tells
  // the cache when to drop it.
  KST_TRY(sf::SharedFilesEnvelope reply, sf::shared_message_seal(keys, envelope.id, envelope.expires, true, response));
  // Refusals are remembered too: the same envelope gets the same refusal until it expires, even if
  // the host has changed meanwhile, so a real retry needs a new id. This must come before the
  // return, which moves the reply and the download away.
  host.cache.remember(envelope.sender, envelope.id, {reply, digest, outcome.download.has_value()});
  return HostAnswer{std::move(reply), std::move(outcome.download)};
}

}  // namespace kst::desktop::shared_files
