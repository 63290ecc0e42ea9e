#pragma once
// The pages' side of the shell, independent of the web view: the script every page of ours gets
// at document start (one global `kst` with `invoke`, `listen` and the window's `label`), the
// routes a call takes (checked against the access authority, bridge_authority.hpp) and the
// refusals the shell answers.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace kst::desktop::shell {

inline constexpr std::string_view kPageScheme = "kst";
inline constexpr std::string_view kPageOrigin = "kst://app";
// The name of the script message handler the bridge posts to.
inline constexpr std::string_view kBridgeHandler = "kstBridge";

// The bridge script for a window. Each way a message is one JSON text, which each side reads
// once: a call posts the text of [name, args] and the handler answers the text of [ok, value];
// the promise resolves with the value or rejects with it (an error record, or a plain text for
// the shell's refusals). Calls made in the same turn of the page's script go together as one
// [kBridgeBatch, [[name, args], ...]] (at most kBridgeBatchMax), answered by one [true, answers]
// whose answers list [ok, value] in the calls' order: each message costs the page and the program
// a wake-up and a trip through the web view's processes, so a poll tick is one message, not one a
// call. Events arrive through `kst.__deliver(name, payload)`. `kst.drawn()` posts
// [kBridgeDrawn, null], which the shell answers itself: the page has drawn what a show asked of it.
// The text is the same for every window: the window's label stands in it as kBridgeLabelSlot,
// which web_bridge_window_script fills for one window.
std::string web_bridge_script();
inline constexpr std::string_view kBridgeLabelSlot = "__KST_WINDOW_LABEL__";
// A global script as one window gets it: each kBridgeLabelSlot becomes the label as a JSON string.
std::string web_bridge_window_script(std::string_view script, std::string_view window_label);

inline constexpr std::string_view kBridgeBatch = "kst:batch";
inline constexpr std::string_view kBridgeDrawn = "kst:drawn";
inline constexpr std::size_t kBridgeBatchMax = 64;

// One call as a message's text holds it: the name, and the arguments parsed and as the page sent
// them (none when they are not one JSON value).
struct BridgeCallText {
  std::string name;  // empty when the call names none
  std::optional<json::Value> args;
  std::optional<std::string> args_text;
};

// A posted message read: one call, the calls of a batch (the first kBridgeBatchMax), or the page's
// notice that it has drawn (no call). A text that is none of these reads as one call without a
// name; a batch that lists no call has none.
struct BridgeMessage {
  bool batch = false;
  bool drawn = false;
  std::vector<BridgeCallText> calls;
};
BridgeMessage web_bridge_read_message(std::string_view text);

// The script that hands one event to a page's listeners; `payload_json` is already JSON.
std::string web_bridge_event_script(std::string_view event, std::string_view payload_json);

// How the shell answers a call it does not hand on: the value (ok) or the plain-text rejection
// as a JSON string.
struct BridgeAnswer {
  bool ok = false;
  std::string json;
};

// Where a page's call goes (web_bridge_route, bridge_authority.hpp): a shell built-in, refused as
// not allowed or not found, refused because the page is not one of ours, or the program's command.
enum class BridgeRoute : std::uint8_t { kProgram, kShell, kNotAllowed, kForeignPage, kNotFound };

// The reply's text, [ok, value]; an answer without a value gives null.
std::string web_bridge_reply_text(const BridgeAnswer& answer);

// "Command <name> not allowed".
BridgeAnswer web_bridge_not_allowed(std::string_view name);
// "Command <name> not allowed by ACL": a page that is not one of ours, whatever it calls.
BridgeAnswer web_bridge_foreign_page(std::string_view name);
// "Command <name> not found": the answer when no dispatcher is set.
BridgeAnswer web_bridge_not_found(std::string_view name);

// The answers of one batch, joined once the last is in, whichever thread brings each: `done` gets
// one answer whose value is the JSON array of [ok, value] pairs, on the thread of the last.
class BridgeBatch {
 public:
  BridgeBatch(std::size_t calls, std::function<void(const BridgeAnswer&)> done);
  void answer(std::size_t index, BridgeAnswer a);

 private:
  std::mutex lock_;
  std::vector<std::optional<BridgeAnswer>> answers_;
  std::size_t left_;
  std::function<void(const BridgeAnswer&)> done_;
};

// Whether a URI is one of our pages ("kst://app/...").
bool web_bridge_own_page(std::string_view uri);

// Whether a link a page followed goes to the desktop's browser or mail program (http, https,
// mailto); anything else stays unopened.
bool web_bridge_external_link(std::string_view uri);

}  // namespace kst::desktop::shell
