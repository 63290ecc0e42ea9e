/*
 * Prunes the pending pair requests and builds the names they are logged under. Age is judged
 * first, so a connection is asked whether it is open only while its request is young enough to
 * keep.
 */
#include "desktop/general/pairing_lists.hpp"

#include <sys/socket.h>

#include <cerrno>

#include "core/base/log.hpp"
#include "core/base/text.hpp"
#include "core/base/utf8.hpp"
#include "desktop/settings/unicode_space.hpp"

namespace kst::desktop::general {

namespace {
constexpr std::size_t kPairLogNameChars = 40;
}  // namespace

std::string pair_request_log_name(std::string_view name) {
  // Invalid bytes are replaced before the cut, so the 40 characters are counted on well-formed
  // UTF-8.
  const std::string text = utf8::lossy(settings::trim_unicode_space(name));
  if (text.empty()) return "New device";
  return log_outside(text_truncate_chars(text, kPairLogNameChars));
}

void lan_approve_candidates_retain(std::vector<PendingPairRequest>& requests,
                                   std::chrono::steady_clock::time_point now) {
  std::vector<PendingPairRequest> kept;
  kept.reserve(requests.size());
  for (PendingPairRequest& r : requests) {
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - r.arrived);
    // Whole seconds are compared: a request 179.9 s old counts as 179 and can stay, one of 180 s
    // goes.
    if (age >= kPairRequestLifetime) {
      log_line("pair: request from " + pair_request_log_name(r.name) + " expired; dropped");
    } else if (r.connection && r.connection->still_open()) {
      kept.push_back(std::move(r));
    } else {
      // A request that has no connection object ends here too.
      log_line("pair: request from " + pair_request_log_name(r.name) + " went stale; dropped");
    }
  }
  requests = std::move(kept);  // the dropped ones release their connections here
}

std::vector<pairing::NearbyJoiner> lan_approve_rows_collect(const std::vector<pairing::NearbyJoiner>& waiting) {
  return waiting;
}

bool tcp_peer_still_open(int fd) {
  char byte = 0;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return true;
  if (n == 0) return false;  // the peer closed it
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ETIMEDOUT;
}

}  // namespace kst::desktop::general
