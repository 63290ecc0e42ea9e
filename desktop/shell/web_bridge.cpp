#include "desktop/shell/web_bridge.hpp"

#include "core/json/parse.hpp"
#include "core/json/write.hpp"

namespace kst::desktop::shell {
namespace {

std::string bridge_json_string(std::string_view s) {
  std::string out;
  json::append_string(out, s);
  return out;
}

BridgeAnswer bridge_refuse(std::string text) { return BridgeAnswer{false, bridge_json_string(text)}; }

}  // namespace

std::string web_bridge_script() {
  std::string script = "(() => {\n  const label = " + std::string(kBridgeLabelSlot) + ";\n";
  script += "  const BATCH_TEXT = " + bridge_json_string(bridge_json_string(kBridgeBatch)) + ";\n";
  script += "  const BATCH_MAX = " + std::to_string(kBridgeBatchMax) + ";\n";
  script += "  const DRAWN_TEXT = " + bridge_json_string("[" + bridge_json_string(kBridgeDrawn) + ",null]") + ";\n";
  script += R"JS(  const handler = window.webkit.messageHandlers.kstBridge;
  const listeners = new Map();
  const settle = (call, ok, value) => (ok ? call.resolve(value) : call.reject(value));
  // One JSON text each way: the program reads it once, and the page parses the answer once. A
  // call's text is made when it is called, so arguments that are not JSON fail that call alone.
  const { stringify, parse } = JSON;
  const post = (text) => handler.postMessage(text).then((answer) => parse(answer));
  const callText = (c) => "[" + c.name + "," + c.args + "]";
  // Calls made in one turn of the script leave together once it ends.
  let queue = null;
  const send = (calls) => {
    if (calls.length === 1) {
      const [c] = calls;
      post(callText(c)).then(([ok, value]) => settle(c, ok, value), c.reject);
      return;
    }
    post("[" + BATCH_TEXT + ",[" + calls.map(callText).join(",") + "]]").then(([ok, answers]) => {
      calls.forEach((c, i) => {
        const a = ok && Array.isArray(answers) ? answers[i] : null;
        if (a) settle(c, a[0], a[1]); else c.reject(ok ? "the batch lost its answer" : answers);
      });
    }, (err) => calls.forEach((c) => c.reject(err)));
  };
  const flush = () => {
    const calls = queue;
    queue = null;
    for (let i = 0; i < calls.length; i += BATCH_MAX) send(calls.slice(i, i + BATCH_MAX));
  };
  const invoke = (name, args) => new Promise((resolve, reject) => {
    let text;
    try {
      text = stringify(args === undefined ? {} : args);
    } catch (err) {
      return reject(err);
    }
    if (typeof text !== "string") return reject(new TypeError("the arguments are not JSON"));
    if (!queue) {
      queue = [];
      queueMicrotask(flush);
    }
    queue.push({ name: stringify(String(name)), args: text, resolve, reject });
  });
  const listen = (event, fn) => {
    if (!listeners.has(event)) listeners.set(event, new Set());
    const entry = (payload) => fn({ event, payload });
    listeners.get(event).add(entry);
    return Promise.resolve(() => { const set = listeners.get(event); if (set) set.delete(entry); });
  };
  const deliver = (event, payload) => {
    const set = listeners.get(event);
    if (!set) return;
    for (const fn of Array.from(set)) { try { fn(payload); } catch (e) { setTimeout(() => { throw e; }); } }
  };
  const drawn = () => { handler.postMessage(DRAWN_TEXT).catch(() => {}); };
  Object.defineProperty(window, "kst", { value: Object.freeze({ invoke, listen, drawn, label, __deliver: deliver }) });
})();
)JS";
  return script;
}

std::string web_bridge_window_script(std::string_view script, std::string_view window_label) {
  const std::string label = bridge_json_string(window_label);
  std::string out;
  out.reserve(script.size() + label.size());
  std::size_t from = 0;
  for (std::size_t at; (at = script.find(kBridgeLabelSlot, from)) != std::string_view::npos;
       from = at + kBridgeLabelSlot.size()) {
    out.append(script.substr(from, at - from));
    out.append(label);
  }
  out.append(script.substr(from));
  return out;
}

std::string web_bridge_event_script(std::string_view event, std::string_view payload_json) {
  return "window.kst && window.kst.__deliver(" + bridge_json_string(event) + ", " + std::string(payload_json) + ");";
}

namespace {

// [name, args], already split into its elements.
BridgeCallText bridge_call_text(const std::vector<std::string_view>& parts) {
  BridgeCallText out;
  if (parts.size() != 2) return out;
  if (auto name = json::parse(parts[0]); name && name->if_string()) out.name = *name->if_string();
  if (auto args = json::parse(parts[1])) {
    out.args = std::move(args).value();
    out.args_text = std::string(parts[1]);
  }
  return out;
}

std::vector<std::string_view> bridge_elements(std::string_view text) {
  auto parts = json::array_element_texts(text);
  return parts ? std::move(parts).value() : std::vector<std::string_view>{};
}

}  // namespace

BridgeMessage web_bridge_read_message(std::string_view text) {
  BridgeMessage out;
  const std::vector<std::string_view> parts = bridge_elements(text);
  std::optional<json::Value> head;
  if (parts.size() == 2)
    if (auto v = json::parse(parts[0])) head = std::move(v).value();
  const std::string* tag = head ? head->if_string() : nullptr;
  if (tag && *tag == kBridgeDrawn) {
    out.drawn = true;
    return out;
  }
  if (!tag || *tag != kBridgeBatch) {
    out.calls.push_back(bridge_call_text(parts));
    return out;
  }
  out.batch = true;
  const std::vector<std::string_view> list = bridge_elements(parts[1]);
  for (std::size_t i = 0; i < list.size() && i < kBridgeBatchMax; ++i)
    out.calls.push_back(bridge_call_text(bridge_elements(list[i])));
  return out;
}

std::string web_bridge_reply_text(const BridgeAnswer& answer) {
  std::string out = answer.ok ? "[true," : "[false,";
  out += answer.json.empty() ? "null" : answer.json;
  out += ']';
  return out;
}

BridgeAnswer web_bridge_not_allowed(std::string_view name) {
  return bridge_refuse("Command " + std::string(name) + " not allowed");
}

BridgeAnswer web_bridge_foreign_page(std::string_view name) {
  return bridge_refuse("Command " + std::string(name) + " not allowed by ACL");
}

BridgeAnswer web_bridge_not_found(std::string_view name) {
  return bridge_refuse("Command " + std::string(name) + " not found");
}

BridgeBatch::BridgeBatch(std::size_t calls, std::function<void(const BridgeAnswer&)> done)
    : answers_(calls), left_(calls), done_(std::move(done)) {}

void BridgeBatch::answer(std::size_t index, BridgeAnswer a) {
  {
    std::lock_guard hold(lock_);
    if (index >= answers_.size() || answers_[index]) return;
    answers_[index] = std::move(a);
    if (--left_ != 0) return;
  }
  // The last answer: nothing else touches the answers now.
  std::string out = "[";
  for (const auto& each : answers_) {
    if (out.size() > 1) out += ',';
    out += web_bridge_reply_text(*each);
  }
  out += ']';
  done_(BridgeAnswer{true, std::move(out)});
}

bool web_bridge_own_page(std::string_view uri) { return uri.starts_with("kst://app/") || uri == kPageOrigin; }

bool web_bridge_external_link(std::string_view uri) {
  return uri.starts_with("http://") || uri.starts_with("https://") || uri.starts_with("mailto:");
}

}  // namespace kst::desktop::shell
