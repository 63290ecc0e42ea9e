#include "desktop/pairing/pair_advert.hpp"

#include <fmt/format.h>

#include "core/base/log.hpp"

namespace kst::desktop::pairing {

Result<std::unique_ptr<PairAdvert>> PairAdvert::start(std::shared_ptr<platform::MdnsResponder> responder,
                                                      platform::ThreadLauncher& threads, std::string instance,
                                                      std::string name, std::uint16_t port, std::uint32_t version,
                                                      std::chrono::nanoseconds renew) {
  std::unique_ptr<PairAdvert> advert(new PairAdvert());
  advert->responder_ = std::move(responder);
  advert->renew_ = renew;
  advert->service_ = {std::string(kPairServiceType),
                      std::move(instance),
                      port,
                      {{"name", std::move(name)}, {"pv", fmt::to_string(version)}}};
  KST_TRY(advert->registration_, advert->responder_->register_service(advert->service_));
  KST_TRY(advert->thread_, threads.start({"pair-advert", 0}, [a = advert.get()] { a->keep(); }));
  return advert;
}

void PairAdvert::keep() {
  std::unique_lock lock(m_);
  while (!cv_.wait_for(lock, renew_, [&] { return stop_; })) {
    lock.unlock();
    // Withdrawn first: the responder would refuse a second record under the same name.
    std::unique_ptr<platform::MdnsHandle> old = std::move(registration_);
    old.reset();
    auto again = responder_->register_service(service_);
    // A failed registration is tried again at the next renewal instead of ending the keeper: the
    // joiner stays announced once the responder takes it again.
    if (again.ok())
      log_at(LogLevel::kInfo, "pair", "pair: re-announced");
    else
      log_at(LogLevel::kError, "pair", "error: pair re-announce: " + again.error().message());
    lock.lock();
    if (again.ok()) registration_ = std::move(*again);
  }
}

PairAdvert::~PairAdvert() {
  {
    std::lock_guard lock(m_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_) thread_->join();
  registration_.reset();
}

}  // namespace kst::desktop::pairing
