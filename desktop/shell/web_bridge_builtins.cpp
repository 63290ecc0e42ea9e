/*
 * Answers the shell built-ins a page may call, turning a call's name and parsed arguments into a
 * value or a plain-text refusal. web_bridge_shell_call splits the name into a group and a command
 * and passes it to that group's handler, which reads its arguments through the small builtin_*
 * helpers. What depends on live windows, screens or base folders is asked of the BridgeShellHost
 * on the spot. Nothing is kept between calls. An unknown group or command ends in the same
 * not-found answer.
 */
#include "desktop/shell/web_bridge_builtins.hpp"

#include <algorithm>
#include <filesystem>
#include <iterator>

#include "core/json/codec.hpp"
#include "core/json/record.hpp"
#include "core/json/write.hpp"

namespace kst::desktop::shell {

// The pointer parameter is unnamed and never read: its type alone picks the overload. The quoted
// keys are what pages see, so renaming one changes the answers they get, while renaming the C++
// member does not.
json::RecordSpec kst_record(const BridgePosition*) {
  using namespace kst::json;
  return record("BridgePosition", field("x", &BridgePosition::x), field("y", &BridgePosition::y));
}

json::RecordSpec kst_record(const BridgeSize*) {
  using namespace kst::json;
  return record("BridgeSize", field("width", &BridgeSize::width), field("height", &BridgeSize::height));
}

// Position and size go out as nested objects through the two records above; the scale factor's key
// is spelled in camel case, unlike its member.
json::RecordSpec kst_record(const BridgeMonitor*) {
  using namespace kst::json;
  using M = BridgeMonitor;
  return record("BridgeMonitor", field("name", &M::name), field("position", &M::position), field("size", &M::size),
                field("scaleFactor", &M::scale_factor));
}

namespace {

namespace fs = std::filesystem;

// Takes text that is already JSON, since it goes into the reply as it stands. Raw text belongs in
// builtin_text: "null" here is JSON null, there a string of four letters.
BridgeAnswer builtin_value(std::string json) { return BridgeAnswer{true, std::move(json)}; }

BridgeAnswer builtin_text(std::string_view s) {
  std::string out;
  json::append_string(out, s);
  return builtin_value(std::move(out));
}

BridgeAnswer builtin_bool(bool b) { return builtin_value(b ? "true" : "false"); }

// The reason also has to be a JSON string, as the page's promise rejects with it.
BridgeAnswer builtin_refuse(std::string_view name, std::string_view why) {
  std::string out;
  json::append_string(out, "Command " + std::string(name) + ": " + std::string(why));
  return BridgeAnswer{false, std::move(out)};
}

// Null covers three cases alike: no arguments, no such key, or a value that is not a string. The
// result points into the arguments, so it must not outlive them.
const std::string* builtin_string_arg(const json::Value* args, std::string_view key) {
  const json::Value* v = args ? args->find(key) : nullptr;
  return v ? v->if_string() : nullptr;
}

// All or nothing: one item that is not a string gives none. An empty list is valid and gives an
// empty vector.
std::optional<std::vector<std::string>> builtin_strings_arg(const json::Value* args, std::string_view key) {
  const json::Value* v = args ? args->find(key) : nullptr;
  const json::Array* a = v ? v->if_array() : nullptr;
  if (!a) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : *a) {
    const std::string* s = item.if_string();
    if (!s) return std::nullopt;
    out.push_back(*s);
  }
  return out;
}

// Paths are joined and normalised lexically, as text; nothing is looked up on disk. A resolved
// path starts from the process's working folder.
BridgeAnswer builtin_path(std::string_view name, std::string_view command, const json::Value* args) {
  constexpr std::string_view kCommands[] = {"join",    "resolve", "normalize", "is_absolute",
                                            "dirname", "extname", "basename"};
  // Names are checked before arguments, so an unknown command answers not found, not a complaint
  // about its arguments. The last branch below has no test of its own: a command added to this
  // list without a branch would be answered as basename.
  if (std::find(std::begin(kCommands), std::end(kCommands), command) == std::end(kCommands))
    return web_bridge_not_found(name);
  if (command == "join" || command == "resolve") {
    auto parts = builtin_strings_arg(args, "paths");
    if (!parts) return builtin_refuse(name, "paths must be a list of texts");
    fs::path joined;
    if (command == "resolve") {
      std::error_code ec;
      // The error_code form reports a failure, such as a deleted working folder, without throwing,
      // so it becomes a refusal.
      joined = fs::current_path(ec);
      if (ec) return builtin_refuse(name, "the working folder cannot be read: " + ec.message());
    }
    // An absolute part replaces what came before it: "a", "/b", "c" gives "/b/c", and in a resolve
    // it drops the working folder too.
    for (const auto& p : *parts) joined /= p;
    std::string out = joined.lexically_normal().string();
    // Normalising can leave a trailing slash: "a/b/.." becomes "a/", answered as "a". The size
    // test keeps the root "/" whole. An empty list leaves an empty path, answered as ".".
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return builtin_text(out.empty() ? "." : out);
  }
  const std::string* path = builtin_string_arg(args, "path");
  if (!path) return builtin_refuse(name, "path must be a text");
  const fs::path p(*path);
  if (command == "normalize") {
    std::string out = p.lexically_normal().string();
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return builtin_text(out.empty() ? "." : out);
  }
  if (command == "is_absolute") return builtin_bool(p.is_absolute());
  // A trailing slash leaves a path without a file name, so "/a/b/" is cut to "/a/b" before it is
  // taken apart. The relative-path test ends the loop at "/", which is its own parent.
  fs::path trimmed = p;
  while (trimmed.has_relative_path() && !trimmed.has_filename()) trimmed = trimmed.parent_path();
  if (command == "dirname") {
    const fs::path parent = trimmed.parent_path();
    return builtin_text(parent.empty() ? "." : parent.string());
  }
  if (command == "extname") {
    // Only the last suffix counts: "a.tar.gz" gives "gz". A leading dot starts no extension, so
    // ".profile" is refused.
    const std::string ext = trimmed.extension().string();
    if (ext.empty()) return builtin_refuse(name, "the path has no extension");
    return builtin_text(ext.substr(1));
  }
  // The base name, with an optional extension to take off.
  std::string base = trimmed.filename().string();
  // "txt" and ".txt" both turn "report.txt" into "report". The strict size test keeps a name that
  // is nothing but the extension, so ".txt" stays ".txt".
  if (const std::string* ext = builtin_string_arg(args, "ext"); ext && !ext->empty()) {
    const std::string dotted = ext->front() == '.' ? *ext : "." + *ext;
    if (base.size() > dotted.size() && base.ends_with(dotted)) base.resize(base.size() - dotted.size());
  }
  return builtin_text(base);
}

// Commands about the whole desktop come first, as they need no window; the others share one state
// read below.
BridgeAnswer builtin_window(BridgeShellHost& host, std::string_view name, std::string_view command,
                            const json::Value* args, std::string_view caller) {
  if (command == "list") return builtin_value(json::record_encode(host.window_labels()));
  if (command == "primary_monitor" || command == "available_monitors") {
    const auto monitors = host.monitors();
    if (command == "available_monitors") return builtin_value(json::record_encode(monitors));
    // Having no monitor is a null value, not a refusal. The front one is primary by the host's
    // ordering.
    if (monitors.empty()) return builtin_value("null");
    return builtin_value(json::record_encode(monitors.front()));
  }
  if (command == "cursor_position") return builtin_value(json::record_encode(host.cursor_position()));
  if (command == "monitor_from_point") {
    const json::Value* x = args ? args->find("x") : nullptr;
    const json::Value* y = args ? args->find("y") : nullptr;
    if (!x || !y || !x->if_number() || !y->if_number()) return builtin_refuse(name, "x and y must be numbers");
    const double px = x->if_number()->as_double();
    const double py = y->if_number()->as_double();
    // The right and bottom edges are exclusive: with a 1920 wide monitor at x 0, the point x 1920
    // belongs to a neighbour starting there. Where monitors overlap, the first listed wins.
    for (const auto& m : host.monitors())
      if (px >= m.position.x && px < m.position.x + m.size.width && py >= m.position.y &&
          py < m.position.y + m.size.height)
        return builtin_value(json::record_encode(m));
    return builtin_value("null");
  }
  // The rest read one window: the one named, or the caller's own.
  const std::string* named = builtin_string_arg(args, "label");
  const std::string label = named ? *named : std::string(caller);
  // One snapshot serves every read below, and a missing window is refused before toggle_maximize
  // can reach the host.
  const auto st = host.window_state(label);
  if (!st) return builtin_refuse(name, "window " + label + " not found");
  if (command == "toggle_maximize") {
    host.toggle_maximize(label);
    return builtin_value("null");
  }
  if (command == "scale_factor") return builtin_value(json::record_encode(st->scale_factor));
  if (command == "inner_position") return builtin_value(json::record_encode(st->inner_position));
  if (command == "outer_position") return builtin_value(json::record_encode(st->outer_position));
  if (command == "inner_size") return builtin_value(json::record_encode(st->inner_size));
  if (command == "outer_size") return builtin_value(json::record_encode(st->outer_size));
  if (command == "is_fullscreen") return builtin_bool(st->fullscreen);
  if (command == "is_minimized") return builtin_bool(st->minimized);
  if (command == "is_maximized") return builtin_bool(st->maximized);
  if (command == "is_focused") return builtin_bool(st->focused);
  if (command == "is_decorated") return builtin_bool(st->decorated);
  if (command == "is_resizable" || command == "is_maximizable") return builtin_bool(st->resizable);
  if (command == "is_closable") return builtin_bool(st->closable);
  if (command == "is_enabled") return builtin_bool(st->enabled);
  if (command == "is_visible") return builtin_bool(st->visible);
  if (command == "is_always_on_top") return builtin_bool(st->always_on_top);
  if (command == "title") return builtin_text(st->title);
  if (command == "theme") return builtin_text(st->theme);
  if (command == "current_monitor") return builtin_value(json::record_encode(st->monitor));
  return web_bridge_not_found(name);
}

BridgeAnswer builtin_webview(BridgeShellHost& host, std::string_view name, std::string_view command,
                             const json::Value* args, std::string_view caller) {
  // One webview per window, named after it.
  if (command == "list") return builtin_value(json::record_encode(host.webview_labels()));
  if (command != "size") return web_bridge_not_found(name);
  const std::string* named = builtin_string_arg(args, "label");
  const std::string label = named ? *named : std::string(caller);
  const auto st = host.window_state(label);
  // A window that does not exist and one whose web view is not in yet get the same refusal.
  if (!st || !st->webview_size) return builtin_refuse(name, "webview " + label + " not found");
  return builtin_value(json::record_encode(*st->webview_size));
}

BridgeAnswer builtin_event(BridgeShellHost& host, std::string_view name, std::string_view command,
                           const json::Value* args) {
  if (command != "emit" && command != "emit_to") return web_bridge_not_found(name);
  const std::string* event = builtin_string_arg(args, "event");
  if (!event || event->empty()) return builtin_refuse(name, "event must be a text");
  const json::Value* payload = args ? args->find("payload") : nullptr;
  // The payload is written back to JSON text from its parsed value; a missing one reaches
  // listeners as null.
  const std::string payload_json = payload ? json::write(*payload) : "null";
  if (command == "emit") {
    host.emit(*event, payload_json, std::nullopt);
  } else {
    const std::string* target = builtin_string_arg(args, "target");
    // No target means every window to the host, so a missing one is refused here instead of
    // widening the event to all pages.
    if (!target) return builtin_refuse(name, "target must be a window label");
    host.emit(*event, payload_json, *target);
  }
  // Null only says the event was handed over; emit reports nothing back.
  return builtin_value("null");
}

}  // namespace

// Makes no grant check of its own: the call must already have been routed to the shell.
BridgeAnswer web_bridge_shell_call(BridgeShellHost& host, const BridgeAppFacts& app, std::string_view name,
                                   const json::Value* args, std::string_view caller) {
  // With "p:window|title" the group is "window" and the command "title". Without a colon, find
  // gives npos and adding 1 wraps to 0, so the whole name is kept.
  const std::string_view rest = name.substr(name.find(':') + 1);
  const std::size_t bar = rest.find('|');
  const std::string_view group = rest.substr(0, bar);
  // Without a bar the group is all of the rest and the command is empty, which matches no command.
  const std::string_view command = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
  if (group == "app") {
    if (command == "name") return builtin_text(app.name);
    if (command == "version") return builtin_text(app.version);
    if (command == "identifier") return builtin_text(app.identifier);
    if (command == "shell_version") return builtin_text(host.shell_version());
    return web_bridge_not_found(name);
  }
  if (group == "event") return builtin_event(host, name, command, args);
  if (group == "path") {
    // Handled here because it needs the host, which builtin_path does not get.
    if (command == "resolve_directory") {
      const std::string* dir = builtin_string_arg(args, "directory");
      auto base = dir ? host.base_directory(*dir) : std::nullopt;
      if (!base) return builtin_refuse(name, "unknown base directory");
      const std::string* sub = builtin_string_arg(args, "path");
      // Without a sub-path the base goes out exactly as the host gave it. With one, "/h/u" and
      // "a/../b" give "/h/u/b"; a trailing slash stays, unlike in join.
      return builtin_text(sub && !sub->empty() ? (fs::path(*base) / *sub).lexically_normal().string() : *base);
    }
    return builtin_path(name, command, args);
  }
  if (group == "window") return builtin_window(host, name, command, args, caller);
  if (group == "webview") return builtin_webview(host, name, command, args, caller);
  return web_bridge_not_found(name);
}

}  // namespace kst::desktop::shell
