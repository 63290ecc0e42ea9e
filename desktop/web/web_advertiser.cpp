/*
 * Announces a host name and a service that carries it over one shared mDNS responder, and holds
 * both until they are withdrawn. `update` goes back through `announce` when the wanted details
 * changed, and `announce` starts with `withdraw`, so at most one announcement is held. The two
 * handles keep it alive, and `registration_` is set only while both are held.
 */
#include "desktop/web/web_advertiser.hpp"

#include <fmt/format.h>

#include "core/base/utf8.hpp"
#include "core/web/web_addresses.hpp"
#include "core/web/web_shared.hpp"
#include "desktop/web/web_hostname_probe.hpp"

namespace kst::desktop::web {
namespace {

namespace kw = ::kst::web;

Error advertise_error(std::string_view text) {
  std::string shown = fmt::format("advertisement failed: {}", text);
  return Error::of(kw::WebError{kw::WebErrorKind::kAdvertise, shown}, shown);
}

Error name_taken(std::string_view name) {
  std::string shown = fmt::format("the name {} is already taken on this network", name);
  return Error::of(kw::WebError{kw::WebErrorKind::kNameTaken, shown}, shown);
}

class MdnsWebAdvertiser final : public WebAdvertiser {
 public:
  explicit MdnsWebAdvertiser(std::shared_ptr<platform::MdnsResponder> responder) : responder_(std::move(responder)) {}

  Result<AdvertiseRegistration> announce(const AdvertiseInfo& info) override {
    // The previous announcement goes first, so a failure at a later step leaves nothing announced,
    // not the old names.
    withdraw();
    std::string host;
    // The first free name ends the loop. With "desk" and "desk-2" taken, n = 3 gives the host;
    // with all tries taken `host` stays empty.
    for (std::uint64_t n = 1; n <= kWebHostTries && host.empty(); ++n) {
      const std::string label = n == 1 ? info.host_label : kw::web_hostname_with_suffix(info.host_label, n);
      const std::string candidate = label + ".local";
      if (!web_hostname_taken(*responder_, candidate, info.ips)) host = candidate;
    }
    if (host.empty()) return name_taken(info.host_label + ".local");
    auto published = responder_->publish_host(host, info.ips);
    if (!published) return advertise_error(published.error().message());
    platform::MdnsService service;
    service.type = std::string(kWebServiceType);
    service.instance = std::string(utf8::cut(info.device_name.empty() ? "Kestralon" : info.device_name, 63));
    while (service.instance.size() > 63) service.instance.pop_back();
    service.port = info.port;
    service.txt = {{"version", info.version}, {"host", host}};
    auto registered = responder_->register_service(service);
    if (!registered) return advertise_error(registered.error().message());
    // Stored only once both steps succeeded. Until then the host handle belongs to the local
    // result, so a refused service releases it on return.
    host_handle_ = std::move(*published);
    service_handle_ = std::move(*registered);
    current_ = info;
    registration_ = AdvertiseRegistration{host, service.instance};
    return *registration_;
  }

  Result<std::optional<AdvertiseRegistration>> update(const AdvertiseInfo& info) override {
    // Compares what was asked for, not the name won, so a host that got a suffix is not probed
    // again while the details stay the same.
    if (registration_ && current_ == info) return std::optional<AdvertiseRegistration>();
    KST_TRY(AdvertiseRegistration r, announce(info));
    return std::optional<AdvertiseRegistration>(std::move(r));
  }

  void withdraw() override {
    // The service goes before the host because its "host" entry names it. `current_` may stay
    // stale, since `update` looks at `registration_` first.
    service_handle_.reset();
    host_handle_.reset();
    registration_.reset();
  }

 private:
  std::shared_ptr<platform::MdnsResponder> responder_;
  std::unique_ptr<platform::MdnsHandle> host_handle_;
  std::unique_ptr<platform::MdnsHandle> service_handle_;
  AdvertiseInfo current_;
  std::optional<AdvertiseRegistration> registration_;
};

}  // namespace

std::unique_ptr<WebAdvertiser> web_mdns_advertiser(std::shared_ptr<platform::MdnsResponder> responder) {
  return std::make_unique<MdnsWebAdvertiser>(std::move(responder));
}

}  // namespace kst::desktop::web
