#include "desktop/shell/web_bridge.hpp"

#include <algorithm>
#include <iterator>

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

// The shell commands granted to the three windows: reads of the application, window and webview
// state, the path helpers, events, images, menus, the tray and resource handles. Window and
// webview changes and every plug-in are done by the program's own commands, never by a page.
constexpr std::string_view kBridgeGranted[] = {
    // application
    "plugin:app|name", "plugin:app|version", "plugin:app|shell_version", "plugin:app|identifier",
    "plugin:app|bundle_type", "plugin:app|supports_multiple_windows", "plugin:app|register_listener",
    "plugin:app|remove_listener",
    // events
    "plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to",
    // images
    "plugin:image|new", "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|rgba", "plugin:image|size",
    // menus
    "plugin:menu|new", "plugin:menu|create_default", "plugin:menu|append", "plugin:menu|prepend", "plugin:menu|insert",
    "plugin:menu|remove", "plugin:menu|remove_at", "plugin:menu|items", "plugin:menu|get", "plugin:menu|text",
    "plugin:menu|set_text", "plugin:menu|is_enabled", "plugin:menu|set_enabled", "plugin:menu|is_checked",
    "plugin:menu|set_checked", "plugin:menu|set_accelerator", "plugin:menu|set_icon", "plugin:menu|popup",
    "plugin:menu|set_as_app_menu", "plugin:menu|set_as_window_menu", "plugin:menu|set_as_windows_menu",
    "plugin:menu|set_as_help_menu",
    // paths
    "plugin:path|resolve_directory", "plugin:path|resolve", "plugin:path|normalize", "plugin:path|join",
    "plugin:path|dirname", "plugin:path|extname", "plugin:path|basename", "plugin:path|is_absolute",
    // resources
    "plugin:resources|close",
    // tray
    "plugin:tray|new", "plugin:tray|get_by_id", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
    "plugin:tray|set_menu", "plugin:tray|set_tooltip", "plugin:tray|set_title", "plugin:tray|set_visible",
    "plugin:tray|set_temp_dir_path", "plugin:tray|set_icon_as_template", "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_icon_with_menu",
    // webviews
    "plugin:webview|list", "plugin:webview|position", "plugin:webview|size", "plugin:webview|toggle_devtools",
    // windows
    "plugin:window|list", "plugin:window|scale_factor", "plugin:window|inner_position", "plugin:window|outer_position",
    "plugin:window|inner_size", "plugin:window|outer_size", "plugin:window|is_fullscreen", "plugin:window|is_minimized",
    "plugin:window|is_maximized", "plugin:window|is_focused", "plugin:window|is_decorated",
    "plugin:window|is_resizable", "plugin:window|is_maximizable", "plugin:window|is_minimizable",
    "plugin:window|is_closable", "plugin:window|is_visible", "plugin:window|is_enabled", "plugin:window|title",
    "plugin:window|theme", "plugin:window|is_always_on_top", "plugin:window|current_monitor",
    "plugin:window|primary_monitor", "plugin:window|available_monitors", "plugin:window|monitor_from_point",
    "plugin:window|cursor_position", "plugin:window|activity_name", "plugin:window|scene_identifier",
    "plugin:window|toggle_maximize"};

// The application group's commands that are not granted (showing, hiding and theming the
// application, its data stores, the default icon).
constexpr std::string_view kBridgeAppRefused[] = {"plugin:app|show",
                                                  "plugin:app|hide",
                                                  "plugin:app|set_theme",
                                                  "plugin:app|default_window_icon",
                                                  "plugin:app|data_store_ids",
                                                  "plugin:app|remove_data_store",
                                                  "plugin:app|set_dock_visibility"};

// Groups whose every command is either granted or refused: the window and webview groups, where
// all that is not a read changes a window, and the plug-ins, none of which is granted.
constexpr std::string_view kBridgeClosedGroups[] = {"window",  "webview",         "autostart",    "deep-link",
                                                    "dialog",  "global-shortcut", "notification", "opener",
                                                    "updater", "window-state"};

constexpr std::string_view kBridgeWindows[] = {"main", "picker", "dedupe"};

template <class Range>
bool bridge_holds(const Range& range, std::string_view name) {
  return std::find(std::begin(range), std::end(range), name) != std::end(range);
}

}  // namespace

std::string web_bridge_script(std::string_view window_label) {
  std::string script = "(() => {\n  const label = " + bridge_json_string(window_label) + ";\n";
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

BridgeRoute web_bridge_route(std::string_view name, std::string_view window_label, bool own_origin) {
  if (!own_origin) return BridgeRoute::kForeignPage;
  if (!name.starts_with("plugin:")) return BridgeRoute::kProgram;
  const bool granted = bridge_holds(kBridgeGranted, name);
  if (granted) return bridge_holds(kBridgeWindows, window_label) ? BridgeRoute::kShell : BridgeRoute::kNotAllowed;
  const std::string_view rest = name.substr(7);
  const std::size_t bar = rest.find('|');
  if (bar == std::string_view::npos) return BridgeRoute::kNotFound;
  if (bridge_holds(kBridgeClosedGroups, rest.substr(0, bar)) || bridge_holds(kBridgeAppRefused, name))
    return BridgeRoute::kNotAllowed;
  return BridgeRoute::kNotFound;
}

std::span<const std::string_view> web_bridge_granted_commands() { return kBridgeGranted; }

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
