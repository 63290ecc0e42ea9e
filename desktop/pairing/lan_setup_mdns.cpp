#include "desktop/pairing/lan_setup_mdns.hpp"

#include <algorithm>

#include "core/base/ascii.hpp"
#include "desktop/pairing/pair_names.hpp"

namespace kst::desktop::pairing {

namespace {

constexpr std::string_view kLocalDomain = ".local.";

class MdnsLanSetupServices final : public LanSetupServices {
 public:
  explicit MdnsLanSetupServices(MdnsFactory mdns) : mdns_(std::move(mdns)) {}

  Result<bool> browse(std::string_view service_type, std::chrono::nanoseconds deadline,
                      const LanServiceVisitor& seen) override {
    if (!mdns_) return false;
    auto responder = mdns_();
    if (!responder.ok()) return false;
    auto events = std::make_shared<platform::MdnsEvents>();
    auto handle = (*responder)->browse(mdns_type_without_domain(service_type), events);
    if (!handle.ok()) return false;
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left <= std::chrono::milliseconds(0)) break;
      auto event = events->next_for(left);
      if (!event) {
        if (events->closed()) break;
        continue;
      }
      const auto* resolved = std::get_if<platform::MdnsResolved>(&*event);
      if (!resolved) continue;
      if (seen(LanServiceSeen{resolved->full_name, true, lan_service_txt(resolved->txt)})) break;
    }
    return true;
  }

  // A device announces the mesh service only once it has a vault, and hands out nothing about the
  // vault before authentication: the announcement is the answer, with the name it gives. Where no
  // browse can start there is no device to offer: none, as when nobody answered.
  Result<std::optional<LanVaultHint>> lan_vault_probe_browse(std::chrono::nanoseconds deadline) override {
    std::optional<LanVaultHint> found;
    KST_TRY_STATUS(browse(kLanMeshServiceType, deadline, [&](const LanServiceSeen& s) {
      const auto id = s.txt.find("id");
      if (!s.resolved || id == s.txt.end() || id->second.empty()) return false;
      const auto name = s.txt.find("name");
      found = LanVaultHint{"", "", name == s.txt.end() ? std::string() : pair_device_name_clean(name->second)};
      return true;
    }));
    return found;
  }

 private:
  MdnsFactory mdns_;
};

}  // namespace

std::string mdns_type_without_domain(std::string_view type) {
  if (type.size() > kLocalDomain.size() && type.substr(type.size() - kLocalDomain.size()) == kLocalDomain)
    type.remove_suffix(kLocalDomain.size());
  return std::string(type);
}

std::map<std::string, std::string> lan_service_txt(const platform::MdnsTxt& txt) {
  std::map<std::string, std::string> out;
  for (const auto& e : txt) {
    out.emplace(ascii_lower(e.key), e.value);
  }
  return out;
}

std::shared_ptr<LanSetupServices> lan_setup_services_mdns(MdnsFactory mdns) {
  return std::make_shared<MdnsLanSetupServices>(std::move(mdns));
}

Status setup_waiting_start(const MdnsFactory& mdns, Guarded<std::optional<SetupWaitingAnnouncement>>& slot,
                           std::string_view instance) {
  if (!mdns) return Error("this computer has no multicast DNS responder");
  KST_TRY(auto responder, mdns());
  const std::string type = mdns_type_without_domain(kSetupWaitingServiceType);
  // Port 0: nothing listens behind the announcement. It names this computer's own host (as the
  // responder publishes it) rather than one shared name, which a second waiting computer could
  // not claim: its service would then point at the first one's addresses.
  platform::MdnsService service{type, std::string(instance.substr(0, 63)), 0, {}};
  KST_TRY(auto handle, responder->register_service(service));
  SetupWaitingAnnouncement announcement;
  announcement.full_name = service.instance + "." + type + ".local";
  announcement.registration = std::shared_ptr<platform::MdnsHandle>(std::move(handle));
  announcement.responder = std::move(responder);
  std::optional<SetupWaitingAnnouncement> earlier;
  {
    auto l = slot.lock();
    earlier = std::exchange(*l, std::move(announcement));
  }
  return {};  // `earlier` is withdrawn here, outside the lock
}

void setup_waiting_stop(Guarded<std::optional<SetupWaitingAnnouncement>>& slot) {
  std::optional<SetupWaitingAnnouncement> ended;
  auto l = slot.lock();
  ended = std::exchange(*l, std::nullopt);
}

}  // namespace kst::desktop::pairing
