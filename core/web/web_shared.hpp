#pragma once
// The state of one run of web access, shared by the server's connections, the event streams and
// the manager that builds it at start and drops it at stop: nothing of one run (code, sessions,
// limiter) resolves in the next. Each changing member has its own lock; request code holds at
// most one of them at a time and never across a wait.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/clock.hpp"
#include "core/base/guarded.hpp"
#include "core/base/reliability.hpp"
#include "core/base/result.hpp"
#include "core/web/web_ids.hpp"
#include "core/web/web_limiter.hpp"
#include "core/web/web_sessions.hpp"
#include "core/web/web_status.hpp"

namespace kst::web {

class WebEventHub;

// The failures of web access, each carrying the text the desktop shows.
enum class WebErrorKind : std::uint8_t {
  kNoFreePort,
  kNotRunning,
  kAlreadyRunning,
  kBind,
  kRuntime,
  kAdvertise,
  kNameTaken
};

struct WebError {
  WebErrorKind kind = WebErrorKind::kRuntime;
  std::string text;  // the display text
  friend bool operator==(const WebError&, const WebError&) = default;
};

Error web_no_free_port(std::uint16_t first, std::uint16_t last);
Error web_bind_error(std::string_view system_text);
Error web_runtime_error(std::string_view text);
// The web error an Error carries, if any.
const WebError* web_error_of(const Error& e);

// The access code: six symbols of the web alphabet.
using WebCode = std::array<char, 6>;

// Routes beyond the fixed table (the clip routes), asked first for every GET under
// "/api/v1/clips" and the fixed add routes; none: those paths are unmatched.
class WebExtraRoutes;

// One file of the phone page, served from memory.
struct WebPageFile {
  std::string_view bytes;
  std::string_view content_type;
  std::uint64_t tag = 0;
};

// The three page files; empty ones until the page is built into the program.
struct WebPageFiles {
  WebPageFile index{"", "text/html; charset=utf-8", 0};
  WebPageFile script{"", "text/javascript; charset=utf-8", 0};
  WebPageFile style{"", "text/css; charset=utf-8", 0};
};

struct WebShared {
  const Clock* clock = nullptr;  // wall time of sessions and the limiter (web_shared_new sets it)
  std::string device_name;
  std::string version;
  std::uint16_t port = 0;
  Guarded<WebPermission> permission{WebPermission::kReadOnly};
  Guarded<std::optional<WebCode>> code;
  Guarded<WebSessionTable> sessions;
  Guarded<WebAuthLimiter> limiter;
  Guarded<WebStreamList> streams;
  Guarded<std::vector<std::string>> allowed_hosts;
  Guarded<WebIdRegistry> ids;
  std::uint64_t max_upload_bytes = 25 * 1024 * 1024;
  double auth_delay_scale = 1.0;
  std::shared_ptr<WebEventHub> hub;
  std::shared_ptr<WebExtraRoutes> extra;  // the clip routes; none: unmatched
  Guarded<WebPageFiles> page_files;
  // The program's reliability counters (sign-ins, sessions, clips, bytes); a set of its own until
  // it hands them.
  std::shared_ptr<ReliabilityCounters> reliability = std::make_shared<ReliabilityCounters>();
  Guarded<std::deque<std::string>> log_lines;  // for the program's log, newest 512

  // Open event streams of the run, against their own budget so streams never fill every slot.
  std::atomic<std::uint32_t> open_streams{0};
  std::uint32_t stream_budget = 16;
  std::chrono::milliseconds keepalive_every{20000};  // each stream's keep-alive and liveness test
  // Hands a blocking call to the run's blocking threads (set by the server); none: run inline.
  std::function<void(std::function<void()>)> run_blocking;

  std::uint64_t now_ms() const;
  std::uint64_t now_s() const { return now_ms() / 1000; }
  WebPermission current_permission();
};

// A fresh run's state: empty sessions under a new cookie epoch, an empty limiter, a new id key.
Result<std::shared_ptr<WebShared>> web_shared_new(const Clock& clock, std::shared_ptr<WebEventHub> hub);

}  // namespace kst::web
