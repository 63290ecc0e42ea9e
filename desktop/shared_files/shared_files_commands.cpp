/*
 * Builds the table of commands through which the page drives Shared files. Each row names a
 * command, decodes its arguments into a small record and runs a body. Except for the status, the
 * rows go through one helper that first obtains the running share, which may create it, and then
 * calls the body on it. Commands about another device send it a request through remote_call and
 * turn its response into JSON text or a failure.
 */
#include <type_traits>

#include "core/json/codec.hpp"
#include "core/json/record.hpp"
#include "desktop/commands/command_registry.hpp"
#include "desktop/shared_files/shared_files_service.hpp"

namespace kst::desktop::shared_files {

namespace {

constexpr std::string_view kCouldNotFinish = "The Shared files operation could not finish.";

// The record mirrors the named arguments of the command, so the values sit one level down:
// {"settings": {"path": ..., "name": ...}}.
struct SettingsArgs {
  Configure settings;
};
// The pointer is not read; its type alone picks the overload for a record.
json::RecordSpec kst_record(const SettingsArgs*) {
  return json::record("SettingsArgs", json::field("settings", &SettingsArgs::settings));
}

struct EnabledArgs {
  bool enabled = false;
};
json::RecordSpec kst_record(const EnabledArgs*) {
  return json::record("EnabledArgs", json::field("enabled", &EnabledArgs::enabled));
}

// The key is a peer's handle, as the peers command lists it.
struct KeyArgs {
  std::string key;
};
json::RecordSpec kst_record(const KeyArgs*) { return json::record("KeyArgs", json::field("key", &KeyArgs::key)); }

// Asks for a part of a peer's catalog: the cursor starts at 0, and the revision may be left unset.
struct CatalogArgs {
  std::string key;
  std::optional<std::string> revision;
  std::uint64_t cursor = 0;
};
json::RecordSpec kst_record(const CatalogArgs*) {
  return json::record("CatalogArgs", json::field("key", &CatalogArgs::key),
                      json::field("revision", &CatalogArgs::revision), json::field("cursor", &CatalogArgs::cursor));
}

struct RemoteEnabledArgs {
  std::string key;
  bool enabled = false;
};
json::RecordSpec kst_record(const RemoteEnabledArgs*) {
  return json::record("RemoteEnabledArgs", json::field("key", &RemoteEnabledArgs::key),
                      json::field("enabled", &RemoteEnabledArgs::enabled));
}

struct FileArgs {
  Fetch file;
};
json::RecordSpec kst_record(const FileArgs*) { return json::record("FileArgs", json::field("file", &FileArgs::file)); }

// A host's answer as the page receives it; its refusal is the command's failure.
Result<commands::JsonText> answer_of(Result<sf::Response> response) {
  KST_TRY(const sf::Response r, std::move(response));
  // A refusal arrives as a successful call holding an ErrorResponse, so without this check the
  // page would take it for an answer.
  if (const auto* refused = std::get_if<sf::ErrorResponse>(&r.value)) return Error(refused->message);
  return commands::JsonText{sf::share_response_to_json(r)};
}

// Every failure is the operation's sentence as a plain text, never an error record; a body that
// does not finish (it threw) answers the same way.
commands::CommandEntryOptions shared_files_plain() { return {.thrown_text = std::string(kCouldNotFinish)}; }

// A row over the running share: `body(ShareRuntime&, const Args&)` answers a Result; a share that
// cannot run answers its sentence.
template <class Args, class Body>
commands::CommandEntry runtime_row(std::string_view name, SharedFilesService* s, Body body) {
  using Answer = std::invoke_result_t<Body&, ShareRuntime&, const Args&>;
  // The body's own result type becomes the row's, so it must be a Result: the early return for a
  // share that cannot run needs somewhere to put its error.
  return commands::command_entry<Args>(
      name, commands::CommandDispatch::kAsync,
      [s, body = std::move(body)](const Args& a) -> Answer {
        // The shared pointer keeps the runtime object alive until the body returns, even if the
        // service takes it out of its slot meanwhile.
        KST_TRY(const auto rt, s->runtime());
        return body(*rt, a);
      },
      shared_files_plain());
}

}  // namespace

std::vector<commands::CommandEntry> shared_files_command_entries(SharedFilesService& service) {
  using commands::CommandNoArgs;
  // The rows keep this plain pointer, so the service must outlive the table.
  SharedFilesService* s = &service;
  std::vector<commands::CommandEntry> t;
  // Not a runtime_row: that would create the runtime on each status poll and fail while the vault
  // is locked, where the service can answer from the settings.
  t.push_back(commands::command_entry<CommandNoArgs>(
      "shared_files_status", commands::CommandDispatch::kAsync, [s](const CommandNoArgs&) { return s->status(); },
      shared_files_plain()));
  t.push_back(runtime_row<SettingsArgs>(
      "shared_files_configure", s, [](ShareRuntime& rt, const SettingsArgs& a) { return rt.configure(a.settings); }));
  t.push_back(runtime_row<EnabledArgs>(
      "shared_files_set_enabled", s, [](ShareRuntime& rt, const EnabledArgs& a) { return rt.set_enabled(a.enabled); }));
  t.push_back(runtime_row<CommandNoArgs>("shared_files_rescan", s,
                                         [](ShareRuntime& rt, const CommandNoArgs&) { return rt.rescan(); }));
  // peers() gives a plain list, wrapped here because a row's body must answer a Result.
  t.push_back(runtime_row<CommandNoArgs>("shared_files_peers", s, [](ShareRuntime& rt, const CommandNoArgs&) {
    return Result<std::vector<SharedFolderPeer>>(rt.peers());
  }));
  t.push_back(runtime_row<KeyArgs>("shared_files_peer_status", s, [](ShareRuntime& rt, const KeyArgs& a) {
    return answer_of(rt.remote_call(a.key, sf::Request{sf::StatusRequest{}}));
  }));
  t.push_back(runtime_row<CatalogArgs>("shared_files_catalog", s, [](ShareRuntime& rt, const CatalogArgs& a) {
    return answer_of(rt.remote_call(a.key, sf::Request{sf::CatalogRequest{a.revision, a.cursor}}));
  }));
  // Switches the share of the peer named by the key, whereas shared_files_set_enabled acts on this
  // device's own.
  t.push_back(runtime_row<RemoteEnabledArgs>(
      "shared_files_remote_enabled", s, [](ShareRuntime& rt, const RemoteEnabledArgs& a) {
        return answer_of(rt.remote_call(a.key, sf::Request{sf::SetEnabledRequest{a.enabled}}));
      }));
  t.push_back(runtime_row<FileArgs>("shared_files_download", s,
                                    [](ShareRuntime& rt, const FileArgs& a) { return rt.download_start(a.file); }));
  return t;
}

std::vector<commands::CommandEntry> SharedFilesService::commands() { return shared_files_command_entries(*this); }

}  // namespace kst::desktop::shared_files
