// The layer rules of docs/architecture.md, checked on every `#include "..."` of core/, platform/ and
// desktop/. The tables below are the one source of the allowed edges; the page mirrors them.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/source_dir.hpp"

namespace {

namespace fs = std::filesystem;

// The foundation of core, bottom up. Each entry lists what it may include besides itself.
struct LayerModule {
  std::string_view name;
  std::vector<std::string_view> may_include;
};

const std::vector<LayerModule>& core_layer_table() {
  static const std::vector<LayerModule> table = {
      {"base", {}},
      {"json", {"base"}},
      {"crypto", {"base"}},
      {"error", {"base", "json", "crypto"}},
      {"format", {"base", "json", "crypto", "error"}},
  };
  return table;
}

// The feature modules stand on the whole foundation; edges between them are listed one by one.
const std::vector<LayerModule>& core_feature_table() {
  static const std::vector<LayerModule> table = {
      {"clip", {}},
      {"sqlite", {}},
      {"store", {}},
      {"vault", {}},
      {"mesh", {}},
      {"lan", {"control", "mesh", "store"}},
      {"pairing", {"mesh"}},
      {"shared_files", {"mesh", "filesend"}},  // a download is a file-send transfer
      {"history", {"sqlite", "store"}},
      {"storage", {"vault"}},  // a sync location is also the vault's backend
      {"sync", {"storage", "store", "vault", "clip"}},
      {"account", {"storage", "filesend"}},  // the storage layer's HTTP agent; the usage summary
      {"dedupe", {}},
      {"foldersync", {}},
      {"filesend", {"lan"}},              // a direct transfer speaks the LAN session's frames
      {"quic", {"filesend", "account"}},  // the peer proof runs on the QUIC stream; the server's routes
      {"control", {}},
      {"web", {}},
      {"testing", {"pairing"}},  // the tests' doubles of core's seams, the pairing stream among them
  };
  return table;
}

// What platform/ may use of core. The Linux implementations also use format's file helpers
// (bounded reads, atomic writes).
const std::set<std::string, std::less<>> kPlatformCoreModules = {"core/base", "core/error", "core/clip"};
const std::set<std::string, std::less<>> kPlatformLinuxCoreModules = {"core/base", "core/error", "core/clip",
                                                                      "core/format"};

// "core/vault/vault_file.hpp" -> "core/vault"; "platform/clipboard.hpp" -> "platform" (the interfaces);
// "platform/linux/clipboard_x11.hpp" -> "platform/linux". Empty for paths outside the three trees.
std::string include_rules_module_of(std::string_view path) {
  const auto first = path.find('/');
  if (first == std::string_view::npos) return {};
  const std::string_view top = path.substr(0, first);
  if (top != "core" && top != "platform" && top != "desktop") return {};
  const auto second = path.find('/', first + 1);
  if (second == std::string_view::npos) return std::string(top);  // a file directly in the folder
  return std::string(path.substr(0, second));
}

const LayerModule* layer_find_core_module(std::string_view name) {
  for (const auto* table : {&core_layer_table(), &core_feature_table()})
    for (const auto& m : *table)
      if (m.name == name) return &m;
  return nullptr;
}

bool layer_is_foundation(std::string_view name) {
  const auto& t = core_layer_table();
  return std::any_of(t.begin(), t.end(), [&](const LayerModule& m) { return m.name == name; });
}

bool core_edge_allowed(std::string_view from, std::string_view to) {
  const LayerModule* m = layer_find_core_module(from);
  if (m == nullptr) return false;
  if (std::find(m->may_include.begin(), m->may_include.end(), to) != m->may_include.end()) return true;
  // A feature module may use the whole foundation.
  return !layer_is_foundation(from) && layer_is_foundation(to);
}

// Why an include from module `from` of module `to` breaks the rules, or nothing when it keeps them.
std::optional<std::string> include_rules_violation(const std::string& from, const std::string& to) {
  if (to.empty() || from == to) return std::nullopt;
  const bool to_core = to.starts_with("core/");
  const bool to_desktop = to == "desktop" || to.starts_with("desktop/");
  const bool to_test_double = to == "platform/linux" || to == "platform/memory";
  const bool to_platform = to == "platform" || to.starts_with("platform/");

  if (to == "core/testing" && from != to) return "core/testing holds the tests' doubles: the program never includes it";
  if (from.starts_with("core/")) {
    if (to_platform || to_desktop) return "core never includes platform/ or desktop/";
    const std::string_view f = std::string_view(from).substr(5);
    if (layer_find_core_module(f) == nullptr) return from + " is not in the layer table";
    if (!core_edge_allowed(f, std::string_view(to).substr(5)))
      return "the layer table has no edge " + from + " -> " + to;
    return std::nullopt;
  }
  if (from == "platform" || from.starts_with("platform/")) {
    if (to_desktop) return "platform never includes desktop/";
    if (to_test_double) return to + " is reached only through the interface headers in platform/";
    if (to_platform) {
      if (to == "platform") return std::nullopt;
      return to + " is not a known part of platform/";
    }
    const auto& allowed = from == "platform/linux" ? kPlatformLinuxCoreModules : kPlatformCoreModules;
    if (to_core && !allowed.contains(to)) return from + " may not include " + to;
    return std::nullopt;
  }
  if (from.starts_with("desktop/")) {
    if (to_test_double) return "desktop reaches platform only through its interfaces, never " + to;
    if (to_platform && to != "platform") return to + " is not a platform interface";
    return std::nullopt;  // core/, the interfaces and other desktop modules (acyclic, checked below)
  }
  return std::nullopt;
}

// Inside desktop: `app` puts the program together and may include any module.
// The support modules below serve every feature whole. A feature uses another feature only along
// an edge of the table, and only through that feature's interface: its service header
// (`<feature>_service.hpp`), its plain record headers (`<name>_records.hpp`, `<name>_payloads.hpp`:
// data read whole, checked below to hold nothing else), both always allowed, and the few seams
// listed here that other features still reach past the service. A listed header nobody outside its
// feature includes any more is refused too, so the lists only shrink towards the service headers.
const std::set<std::string, std::less<>> kDesktopSupportModules = {"commands", "service", "keyguard",
                                                                   "usage",    "control", "ui"};

const std::map<std::string, std::set<std::string, std::less<>>, std::less<>>& desktop_interface_headers() {
  static const std::map<std::string, std::set<std::string, std::less<>>, std::less<>> table = {
      // The recent-problems list the vault's set-up lists its failures in.
      {"diagnostics", {"recent_errors.hpp"}},
      // The received-files queue and the own-copy clipboard write the sync loop uses, and the
      // folder picker the choice of the sync location shares.
      {"general", {"arrivals.hpp", "dialog_commands.hpp", "one_shot_commands.hpp"}},
      // What the sync loop, the duplicate finder and the tray share with the history commands: the
      // shared state and runtime, the loop's requests, the windows seam, the clip records the web
      // page and the file prompt read, and the clip source web access serves the page from.
      {"history",
       {"file_clip_commands.hpp", "history_commands.hpp", "history_loop.hpp", "history_state.hpp",
        "history_windows.hpp", "web_clip_items.hpp", "web_clip_source.hpp"}},
      // The membership journal the LAN mesh shares, and the devices page's commands over it, which
      // the LAN commands serve with the journal they hold.
      {"mesh", {"membership_commands.hpp", "membership_desktop.hpp"}},
      // The device fingerprint people compare (the vault's commands show this device's), whether a
      // device just paired had been removed, which the LAN trust grant asks, and this computer's
      // addresses as others are told them.
      {"pairing", {"device_fingerprint.hpp", "lan_preferred_address.hpp", "pair_readmit.hpp"}},
      // The remembered peers the LAN mesh and its commands read and write.
      {"peerbook", {"peer_book.hpp", "peer_cache.hpp"}},
      // The settings records, the store and its running copies, which every feature reads.
      {"settings",
       {"app_config.hpp", "app_config_fwd.hpp", "device_name.hpp", "engine_requests.hpp", "ignore_patterns.hpp",
        "settings_commands.hpp", "settings_folders.hpp", "settings_runtime.hpp", "settings_store.hpp",
        "status_command.hpp", "unicode_space.hpp"}},
      // The LAN mesh's seam into the engine start.
      {"sync", {"lan_seam.hpp"}},
  };
  return table;
}

bool desktop_is_service_header(std::string_view module, std::string_view header) {
  return header == std::string(module) + "_service.hpp";
}

bool desktop_is_record_header(std::string_view header) {
  return header.ends_with("_records.hpp") || header.ends_with("_payloads.hpp");
}

// from -> the features it may use.
const std::map<std::string, std::set<std::string, std::less<>>, std::less<>>& desktop_feature_edges() {
  static const std::map<std::string, std::set<std::string, std::less<>>, std::less<>> table = {
      {"account", {"settings"}},
      {"contacts", {"account", "settings"}},
      {"dedupe", {"history"}},
      {"diagnostics", {"account", "mesh", "settings"}},
      {"filesend", {"account", "contacts", "diagnostics", "general", "settings", "sync", "transfers"}},
      {"general", {"account", "diagnostics", "pairing", "settings"}},
      {"history", {"general", "settings"}},
      {"lan", {"mesh", "pairing", "peerbook", "settings", "sync", "vault"}},
      {"mesh", {"settings"}},
      {"pairing", {"settings"}},
      {"settings", {}},
      {"shared_files", {"account", "settings", "sync", "transfers"}},
      {"sharelinks", {"account"}},
      {"shell", {"account", "history", "settings"}},
      {"sync", {"general", "history", "mesh", "pairing", "settings", "vault"}},
      {"transfers", {"general", "settings"}},
      {"updater", {"settings"}},
      {"vault", {"diagnostics", "foldersync", "pairing", "settings"}},
      {"web", {"history", "pairing", "settings"}},
  };
  return table;
}

// Why `file` (in desktop module `from`) may not include `included` (in desktop module `to`), or
// nothing. Both modules are the folder names under desktop/.
std::optional<std::string> desktop_direction_violation(std::string_view from, std::string_view to,
                                                       std::string_view included) {
  if (from == to || from == "app" || kDesktopSupportModules.contains(to)) return std::nullopt;
  // desktop/app starts every other part and hands each what it needs: nothing it starts reaches
  // back into it.
  if (to == "app") return "only desktop/app includes desktop/app";
  const auto& edges = desktop_feature_edges();
  const auto from_edges = edges.find(from);
  if (from_edges == edges.end() || !from_edges->second.contains(to))
    return "desktop/" + std::string(from) + " has no edge to desktop/" + std::string(to) + " in the desktop table";
  const auto& interfaces = desktop_interface_headers();
  const auto headers = interfaces.find(to);
  const std::string_view header = included.substr(included.rfind('/') + 1);
  if (desktop_is_service_header(to, header) || desktop_is_record_header(header)) return std::nullopt;
  if (headers == interfaces.end() || !headers->second.contains(header))
    return std::string(header) + " is not an interface header of desktop/" + std::string(to);
  return std::nullopt;
}

struct IncludeEdge {
  std::string file;  // relative to the source tree
  int line = 0;
  std::string included;
  std::string from_module;
  std::string to_module;
};

std::vector<IncludeEdge> read_include_edges(const fs::path& root) {
  static const std::regex include_line(R"(^\s*#\s*include\s*"([^"]+)\")");
  std::vector<IncludeEdge> edges;
  for (const char* top : {"core", "platform", "desktop"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
      if (!entry.is_regular_file()) continue;
      const auto ext = entry.path().extension();
      if (ext != ".hpp" && ext != ".cpp" && ext != ".h" && ext != ".c") continue;
      const std::string rel = entry.path().lexically_relative(root).generic_string();
      std::ifstream in(entry.path());
      std::string text;
      int line_no = 0;
      while (std::getline(in, text)) {
        ++line_no;
        std::smatch m;
        if (!std::regex_search(text, m, include_line)) continue;
        edges.push_back({rel, line_no, m[1].str(), include_rules_module_of(rel), include_rules_module_of(m[1].str())});
      }
    }
  }
  return edges;
}

// A cycle in a module graph as "a -> b -> a", or empty.
std::string find_module_cycle(const std::map<std::string, std::set<std::string>>& graph) {
  std::map<std::string, int> state;  // 1 on the path, 2 done
  std::vector<std::string> path;
  std::string cycle;
  std::function<bool(const std::string&)> visit = [&](const std::string& node) {
    state[node] = 1;
    path.push_back(node);
    if (const auto it = graph.find(node); it != graph.end()) {
      for (const auto& next : it->second) {
        if (state[next] == 1) {
          const auto start = std::find(path.begin(), path.end(), next);
          for (auto p = start; p != path.end(); ++p) cycle += *p + " -> ";
          cycle += next;
          return true;
        }
        if (state[next] == 0 && visit(next)) return true;
      }
    }
    path.pop_back();
    state[node] = 2;
    return false;
  };
  for (const auto& entry : graph)
    if (state[entry.first] == 0 && visit(entry.first)) return cycle;
  return {};
}

TEST(IncludeRules, EveryIncludeKeepsTheLayerTable) {
  const auto edges = read_include_edges(kst::test::source_dir());
  ASSERT_GT(edges.size(), 100u) << "no includes read; is the source tree at " << kst::test::source_dir() << "?";
  for (const auto& e : edges) {
    if (const auto why = include_rules_violation(e.from_module, e.to_module))
      ADD_FAILURE() << e.file << ":" << e.line << ": #include \"" << e.included << "\": " << *why;
  }
}

TEST(IncludeRules, DesktopFeaturesMeetOnlyThroughTheirInterfaces) {
  for (const auto& e : read_include_edges(kst::test::source_dir())) {
    if (!e.from_module.starts_with("desktop/") || !e.to_module.starts_with("desktop/")) continue;
    if (const auto why = desktop_direction_violation(std::string_view(e.from_module).substr(8),
                                                     std::string_view(e.to_module).substr(8), e.included))
      ADD_FAILURE() << e.file << ":" << e.line << ": #include \"" << e.included << "\": " << *why;
  }
}

// Every listed interface header is still included from another feature: one that is not goes
// from the list, so the lists shrink as the features move onto their services.
TEST(IncludeRules, EveryListedDesktopInterfaceHeaderIsStillUsed) {
  std::set<std::string> used;
  for (const auto& e : read_include_edges(kst::test::source_dir())) {
    if (!e.from_module.starts_with("desktop/") || !e.to_module.starts_with("desktop/")) continue;
    if (e.from_module == e.to_module || e.from_module == "desktop/app") continue;
    used.insert(e.included);
  }
  for (const auto& [module, headers] : desktop_interface_headers())
    for (const auto& header : headers)
      EXPECT_TRUE(used.contains("desktop/" + module + "/" + header))
          << "desktop/" << module << "/" << header << " is listed as an interface but no other feature includes it";
}

// Why a line of a desktop record header is more than plain data (a class with its own state or
// behaviour, a callback, a lock, a thread), or nothing: such a header is no longer a record header
// and goes behind its feature's service.
std::optional<std::string> desktop_record_line_violation(const std::string& line) {
  static const std::regex more_than_data(R"(^\s*class\s+[A-Za-z_]|\bvirtual\b|std::function|std::mutex|std::thread)");
  std::smatch m;
  if (!std::regex_search(line, m, more_than_data)) return std::nullopt;
  return "holds more than plain records (\"" + m[0].str() + "\")";
}

TEST(IncludeRules, DesktopRecordHeadersHoldPlainRecordsOnly) {
  const fs::path root = kst::test::source_dir();
  int seen = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root / "desktop")) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || !desktop_is_record_header(name)) continue;
    ++seen;
    std::ifstream in(entry.path());
    std::string text;
    for (int line_no = 1; std::getline(in, text); ++line_no)
      if (const auto why = desktop_record_line_violation(text))
        ADD_FAILURE() << entry.path().lexically_relative(root).generic_string() << ":" << line_no << ": " << *why;
  }
  EXPECT_GT(seen, 0) << "no record headers found under " << root / "desktop";
}

TEST(IncludeRules, TheModuleGraphHasNoCycle) {
  // The table itself: a new edge that closes a cycle is refused here before any code uses it.
  std::map<std::string, std::set<std::string>> table_graph;
  for (const auto* table : {&core_layer_table(), &core_feature_table()})
    for (const auto& m : *table)
      for (const auto to : m.may_include) table_graph[std::string(m.name)].insert(std::string(to));
  EXPECT_EQ(find_module_cycle(table_graph), "");

  // The tree as it is, desktop modules included (their edges among each other are not listed).
  std::map<std::string, std::set<std::string>> tree_graph;
  for (const auto& e : read_include_edges(kst::test::source_dir()))
    if (!e.to_module.empty() && e.from_module != e.to_module) tree_graph[e.from_module].insert(e.to_module);
  EXPECT_EQ(find_module_cycle(tree_graph), "");
}

// core/base and core/error hold the project's vocabulary (kst::Result, kst::CoreError); platform is
// one namespace over its interfaces and implementations; core/testing's doubles sit beside what
// they stand in for (the base's in kst).
std::string namespace_of_module(const std::string& module) {
  if (module == "core/base" || module == "core/error" || module == "core/testing") return "kst";
  if (module == "platform" || module.starts_with("platform/")) return "kst::platform";
  if (module.starts_with("core/")) return "kst::" + module.substr(5);
  if (module.starts_with("desktop/")) return "kst::desktop::" + module.substr(8);
  return {};
}

// The two headers whose edit recompiled most of the tree: a record's header declares its
// description against core/json/codec_fwd.hpp, and a header that passes the settings record on
// names it through desktop/settings/app_config_fwd.hpp. Only the headers below use the codec
// machinery in templates of their own.
TEST(IncludeRules, HeadersIncludeTheCodecAndTheSettingsRecordOnlyWhereTheyUseThem) {
  const std::set<std::string> codec_users = {
      "core/json/codec_support.hpp",           "core/json/enum_word.hpp", "core/json/record.hpp",
      "core/shared_files/catalog_records.hpp", "core/web/web_status.hpp", "desktop/commands/command_args.hpp",
  };
  for (const auto& e : read_include_edges(kst::test::source_dir())) {
    if (!e.file.ends_with(".hpp")) continue;
    if (e.included == "core/json/codec.hpp" && !codec_users.contains(e.file))
      ADD_FAILURE() << e.file << ":" << e.line << ": a record header includes core/json/codec_fwd.hpp and describes "
                    << "its records in its .cpp";
    if (e.included == "desktop/settings/app_config.hpp")
      ADD_FAILURE() << e.file << ":" << e.line
                    << ": name the settings record through desktop/settings/app_config_fwd.hpp";
  }
}

TEST(IncludeRules, NamespacesFollowFolders) {
  // An enum's codec hook must sit in the enum's own namespace for lookup to find it.
  const std::set<std::string, std::less<>> adl_hooks = {"core/json/error_kind_json.hpp",
                                                        "core/json/error_kind_json.cpp"};
  // The service contract names the settings records by forward declaration, so that the settings
  // service can stand on the contract without a cycle.
  const std::set<std::pair<std::string, std::string>> forward_declarations = {
      {"desktop/service/service.hpp", "kst::desktop::settings"},
      // The pairing stream's double, in the namespace of the stream it stands in for.
      {"core/testing/pair_buffer_stream.hpp", "kst::pairing"}};
  static const std::regex namespace_line(R"(^namespace (kst(::[a-z_]+)*) \{)");
  const fs::path root = kst::test::source_dir();
  for (const char* top : {"core", "platform", "desktop"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
      const auto ext = entry.path().extension();
      if (!entry.is_regular_file() || (ext != ".hpp" && ext != ".cpp")) continue;
      const std::string rel = entry.path().lexically_relative(root).generic_string();
      if (adl_hooks.contains(rel)) continue;
      const std::string expected = namespace_of_module(include_rules_module_of(rel));
      std::ifstream in(entry.path());
      std::string text;
      std::smatch m;
      while (std::getline(in, text)) {
        if (!std::regex_search(text, m, namespace_line)) continue;
        const std::string ns = m[1].str();
        if (forward_declarations.contains({rel, ns})) continue;
        if (ns != expected && ns != expected + "::detail")
          ADD_FAILURE() << rel << ": namespace " << ns << ", the folder's is " << expected;
      }
    }
  }
}

TEST(IncludeRules, TheDesktopCheckerRefusesAFeatureReachingPastAnInterface) {
  struct Case {
    std::string from, to, included;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"app", "sync", "desktop/sync/engine_host.hpp", true},                 // the shell puts it together
      {"vault", "commands", "desktop/commands/command_registry.hpp", true},  // support for everyone
      {"vault", "settings", "desktop/settings/settings_store.hpp", true},
      {"vault", "settings", "desktop/settings/settings_subscribers.hpp", false},  // not an interface
      {"history", "sync", "desktop/sync/engine_host.hpp", false},                 // no such edge
      {"settings", "app", "desktop/app/app_state.hpp", false},                    // nothing below reaches up
      {"shell", "app", "desktop/app/shutdown.hpp", false},                        // nor the shell it starts
      {"updater", "app", "desktop/app/shell_commands.hpp", false},
      {"newfeature", "history", "desktop/history/history_state.hpp", false},       // missing from the table
      {"sync", "foldersync", "desktop/foldersync/foldersync_service.hpp", false},  // no such edge
      {"vault", "foldersync", "desktop/foldersync/foldersync_service.hpp", true},  // the service header
      {"vault", "foldersync", "desktop/foldersync/jobs_scheduler.hpp", false},     // past the service
      {"general", "account", "desktop/account/account_payloads.hpp", true},        // a record header
      {"general", "account", "desktop/account/account_runtime.hpp", false},        // not one
  };
  for (const auto& c : cases)
    EXPECT_EQ(!desktop_direction_violation(c.from, c.to, c.included).has_value(), c.allowed)
        << c.from << " -> " << c.included;
  struct Line {
    std::string text;
    bool plain;
  };
  const std::vector<Line> lines = {
      {"struct PairingPayload {", true},
      {"enum class Presence { kOnline, kSeen };", true},
      {"class PeerBook {", false},
      {"  std::function<void()> on_change;", false},
      {"  virtual ~Sink() = default;", false},
      {"  std::mutex lock;", false},
  };
  for (const auto& l : lines) EXPECT_EQ(!desktop_record_line_violation(l.text).has_value(), l.plain) << l.text;
}

TEST(IncludeRules, TheCheckerRefusesEachKindOfWrongEdge) {
  struct Case {
    std::string from, to;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"core/vault", "core/format", true},
      {"core/history", "core/store", true},
      {"core/format", "core/vault", false},      // upward
      {"core/mesh", "core/lan", false},          // the reverse of a listed edge
      {"core/json", "core/crypto", false},       // sideways in the foundation
      {"core/vault", "platform", false},         // core above platform
      {"core/newthing", "core/base", false},     // a module missing from the table
      {"platform", "core/vault", false},         // platform sees only base, error and clip
      {"platform/linux", "core/format", true},   // the Linux side's file helpers
      {"platform", "desktop/settings", false},   // platform below desktop
      {"desktop/app", "platform/linux", false},  // implementations only through interfaces
      {"desktop/settings", "platform/memory", false},
      {"core/sync", "core/testing", false},  // the tests' doubles stay out of the program
      {"desktop/app", "core/testing", false},
      {"core/testing", "core/pairing", true},
      {"desktop/settings", "platform", true},
      {"desktop/commands", "core/vault", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(!include_rules_violation(c.from, c.to).has_value(), c.allowed) << c.from << " -> " << c.to;
}

// The floors docs/map.md draws from these tables: a module stands one floor above the highest module
// it may include (a core feature above the whole foundation), so every include goes down. A desktop
// folder the desktop table leaves out may use no other feature; the support modules serve every
// feature and `app` stands on everything.
int layer_floor_of(const std::string& name, const std::function<std::vector<std::string>(const std::string&)>& below,
                   std::map<std::string, int>& floors) {
  if (const auto it = floors.find(name); it != floors.end()) return it->second;
  floors[name] = 0;  // a cycle reads as floor 0; TheModuleGraphHasNoCycle names it
  int floor = 0;
  for (const auto& next : below(name)) floor = std::max(floor, layer_floor_of(next, below, floors) + 1);
  floors[name] = floor;
  return floor;
}

std::string layer_floor_line(const std::string& label, const std::vector<std::string>& names) {
  std::string line = label;
  line.resize(std::max<std::size_t>(label.size() + 1, 18), ' ');
  for (std::size_t i = 0; i < names.size(); ++i) line += (i == 0 ? "" : " ") + names[i];
  return line + "\n";
}

// Floor number -> the modules on it, sorted.
std::map<int, std::vector<std::string>, std::greater<>> layer_floors(
    const std::vector<std::string>& modules, const std::function<std::vector<std::string>(const std::string&)>& below) {
  std::map<std::string, int> floors;
  std::map<int, std::vector<std::string>, std::greater<>> out;
  for (const auto& m : modules) out[layer_floor_of(m, below, floors)].push_back(m);
  for (auto& [floor, names] : out) std::sort(names.begin(), names.end());
  return out;
}

std::string layer_floors_drawing(const std::vector<std::string>& desktop_folders) {
  std::string text = layer_floor_line("desktop/app", {"may include any module; nothing includes it"});

  std::vector<std::string> features;
  std::set<std::string> seen;
  for (const auto& [from, to] : desktop_feature_edges()) {
    seen.insert(from);
    seen.insert(to.begin(), to.end());
  }
  seen.insert(desktop_folders.begin(), desktop_folders.end());
  for (const auto& m : seen)
    if (m != "app" && !kDesktopSupportModules.contains(m)) features.push_back(m);
  const auto desktop_below = [](const std::string& m) {
    const auto it = desktop_feature_edges().find(m);
    return it == desktop_feature_edges().end() ? std::vector<std::string>{}
                                               : std::vector<std::string>(it->second.begin(), it->second.end());
  };
  for (const auto& [floor, names] : layer_floors(features, desktop_below))
    text += layer_floor_line("desktop " + std::to_string(floor), names);
  text += layer_floor_line("desktop support",
                           std::vector<std::string>(kDesktopSupportModules.begin(), kDesktopSupportModules.end()));

  std::vector<std::string> platform_core(kPlatformCoreModules.begin(), kPlatformCoreModules.end());
  std::vector<std::string> linux_only;
  for (const auto& m : kPlatformLinuxCoreModules)
    if (!kPlatformCoreModules.contains(m)) linux_only.push_back(m);
  std::string platform_base = "the interfaces, on";
  for (const auto& m : platform_core) platform_base += " " + m;
  platform_base += " (linux also";
  for (const auto& m : linux_only) platform_base += " " + m;
  text += layer_floor_line("platform 1", {"linux memory"});
  text += layer_floor_line("platform 0", {platform_base + ")"});

  std::vector<std::string> core;
  for (const auto* table : {&core_layer_table(), &core_feature_table()})
    for (const auto& m : *table) core.emplace_back(m.name);
  const auto core_below = [](const std::string& m) {
    const LayerModule* module = layer_find_core_module(m);
    std::vector<std::string> out;
    if (module == nullptr) return out;
    for (const auto to : module->may_include) out.emplace_back(to);
    if (!layer_is_foundation(m))
      for (const auto& f : core_layer_table()) out.emplace_back(f.name);
    return out;
  };
  for (const auto& [floor, names] : layer_floors(core, core_below))
    text += layer_floor_line("core " + std::to_string(floor), names);
  return text;
}

// The text of the first fenced block after `heading` in a Markdown file, or nothing.
std::optional<std::string> layer_fenced_block_after(const fs::path& file, std::string_view heading) {
  std::ifstream in(file);
  std::string line, block;
  bool under = false, inside = false;
  while (std::getline(in, line)) {
    if (!under) {
      under = line == heading;
    } else if (line.starts_with("```")) {
      if (inside) return block;
      inside = true;
    } else if (inside) {
      block += line + "\n";
    }
  }
  return std::nullopt;
}

TEST(IncludeRules, TheMapDrawsTheFloorsOfTheTables) {
  const fs::path root = kst::test::source_dir();
  std::vector<std::string> folders;
  for (const auto& entry : fs::directory_iterator(root / "desktop"))
    if (entry.is_directory()) folders.push_back(entry.path().filename().string());
  const std::string drawn = layer_floors_drawing(folders);
  const auto block = layer_fenced_block_after(root / "docs/map.md", "## Floors");
  ASSERT_TRUE(block.has_value()) << "docs/map.md has no fenced block under \"## Floors\"";
  EXPECT_EQ(*block, drawn)
      << "docs/map.md's floors are not the tables' any more; under \"## Floors\" the block reads:\n"
      << drawn;
}

}  // namespace
