#include "desktop/app/web_bridge.hpp"

#include <array>

#include "core/json/write.hpp"
#include "desktop/app/app_version.hpp"

namespace kst::desktop::app {
namespace {

std::string bridge_json_string(std::string_view s) {
  std::string out;
  json::append_string(out, s);
  return out;
}

BridgeAnswer bridge_refuse(std::string text) { return BridgeAnswer{false, bridge_json_string(text)}; }

// The shell's command groups the pages may use: events, application and path reads, images,
// menus, tray and resources. Window and webview changes and every plug-in are done by the
// program's own commands, never straight from a page.
constexpr std::array<std::string_view, 7> kBridgeAllowedGroups = {"event", "app",  "path",     "image",
                                                                  "menu",  "tray", "resources"};

}  // namespace

std::string web_bridge_script(std::string_view window_label) {
  std::string script = "(() => {\n  const label = " + bridge_json_string(window_label) + ";\n";
  script += R"JS(  const handler = window.webkit.messageHandlers.kstBridge;
  const listeners = new Map();
  // The answer comes as JSON text too: the message reply does not keep an object's key order.
  const answer = (envelope) => typeof envelope.json === "string" ? JSON.parse(envelope.json) : envelope.value;
  const invoke = (name, args) => handler.postMessage([String(name), args === undefined ? {} : args])
      .then((envelope) => envelope.ok ? answer(envelope) : Promise.reject(answer(envelope)));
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
  Object.defineProperty(window, "kst", { value: Object.freeze({ invoke, listen, label, __deliver: deliver }) });
})();
)JS";
  return script;
}

std::string web_bridge_event_script(std::string_view event, std::string_view payload_json) {
  return "window.kst && window.kst.__deliver(" + bridge_json_string(event) + ", " + std::string(payload_json) + ");";
}

std::optional<BridgeAnswer> web_bridge_builtin(std::string_view name, bool own_origin) {
  if (!own_origin) return bridge_refuse("Command " + std::string(name) + " not allowed");
  if (!name.starts_with("plugin:")) return std::nullopt;
  const std::string_view rest = name.substr(7);
  const std::string_view group = rest.substr(0, rest.find('|'));
  bool allowed = false;
  for (auto g : kBridgeAllowedGroups) allowed = allowed || g == group;
  if (!allowed) return bridge_refuse("Command " + std::string(name) + " not allowed");
  if (name == "plugin:event|listen" || name == "plugin:event|unlisten") return BridgeAnswer{true, "null"};
  if (name == "plugin:app|name") return BridgeAnswer{true, bridge_json_string("Kestralon")};
  if (name == "plugin:app|version") return BridgeAnswer{true, bridge_json_string(kAppVersion)};
  if (name == "plugin:app|identifier") return BridgeAnswer{true, bridge_json_string(kAppIdentifier)};
  return web_bridge_not_found(name);
}

BridgeAnswer web_bridge_not_found(std::string_view name) {
  return bridge_refuse("Command " + std::string(name) + " not found");
}

bool web_bridge_own_page(std::string_view uri) { return uri.starts_with("kst://app/") || uri == kPageOrigin; }

}  // namespace kst::desktop::app
