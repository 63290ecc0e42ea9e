#include "core/json/record.hpp"
#include "desktop/commands/command_registry.hpp"
#include "desktop/shared_files/shared_files_service.hpp"

namespace kst::desktop::shared_files {

namespace {

constexpr std::string_view kCouldNotFinish = "The Shared files operation could not finish.";

struct SettingsArgs {
  Configure settings;
};
json::RecordSpec kst_record(const SettingsArgs*) {
  return json::record("SettingsArgs", json::field("settings", &SettingsArgs::settings));
}

struct EnabledArgs {
  bool enabled = false;
};
json::RecordSpec kst_record(const EnabledArgs*) {
  return json::record("EnabledArgs", json::field("enabled", &EnabledArgs::enabled));
}

struct KeyArgs {
  std::string key;
};
json::RecordSpec kst_record(const KeyArgs*) { return json::record("KeyArgs", json::field("key", &KeyArgs::key)); }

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
  if (const auto* refused = std::get_if<sf::ErrorResponse>(&r.value)) return Error(refused->message);
  return commands::JsonText{sf::share_response_to_json(r)};
}

}  // namespace

std::vector<commands::CommandEntry> shared_files_command_entries(SharedFilesService& service) {
  using commands::command_entry;
  using commands::CommandNoArgs;
  constexpr auto kAsync = commands::CommandDispatch::kAsync;
  // Every failure is the operation's sentence as a plain text, never an error record; a body that
  // does not finish (it threw) answers the same way.
  const commands::CommandEntryOptions plain{.thrown_text = std::string(kCouldNotFinish)};
  SharedFilesService* s = &service;
  std::vector<commands::CommandEntry> t;
  t.push_back(command_entry<CommandNoArgs>(
      "shared_files_status", kAsync, [s](const CommandNoArgs&) { return s->status(); }, plain));
  t.push_back(command_entry<SettingsArgs>(
      "shared_files_configure", kAsync,
      [s](const SettingsArgs& a) -> Result<SharedFilesStatus> {
        KST_TRY(const auto rt, s->runtime());
        return rt->configure(a.settings);
      },
      plain));
  t.push_back(command_entry<EnabledArgs>(
      "shared_files_set_enabled", kAsync,
      [s](const EnabledArgs& a) -> Result<SharedFilesStatus> {
        KST_TRY(const auto rt, s->runtime());
        return rt->set_enabled(a.enabled);
      },
      plain));
  t.push_back(command_entry<CommandNoArgs>(
      "shared_files_rescan", kAsync,
      [s](const CommandNoArgs&) -> Result<SharedFilesStatus> {
        KST_TRY(const auto rt, s->runtime());
        return rt->rescan();
      },
      plain));
  t.push_back(command_entry<CommandNoArgs>(
      "shared_files_peers", kAsync,
      [s](const CommandNoArgs&) -> Result<std::vector<SharedFolderPeer>> {
        KST_TRY(const auto rt, s->runtime());
        return rt->peers();
      },
      plain));
  t.push_back(command_entry<KeyArgs>(
      "shared_files_peer_status", kAsync,
      [s](const KeyArgs& a) -> Result<commands::JsonText> {
        KST_TRY(const auto rt, s->runtime());
        return answer_of(rt->remote_call(a.key, sf::Request{sf::StatusRequest{}}));
      },
      plain));
  t.push_back(command_entry<CatalogArgs>(
      "shared_files_catalog", kAsync,
      [s](const CatalogArgs& a) -> Result<commands::JsonText> {
        KST_TRY(const auto rt, s->runtime());
        return answer_of(rt->remote_call(a.key, sf::Request{sf::CatalogRequest{a.revision, a.cursor}}));
      },
      plain));
  t.push_back(command_entry<RemoteEnabledArgs>(
      "shared_files_remote_enabled", kAsync,
      [s](const RemoteEnabledArgs& a) -> Result<commands::JsonText> {
        KST_TRY(const auto rt, s->runtime());
        return answer_of(rt->remote_call(a.key, sf::Request{sf::SetEnabledRequest{a.enabled}}));
      },
      plain));
  t.push_back(command_entry<FileArgs>(
      "shared_files_download", kAsync,
      [s](const FileArgs& a) -> Result<std::string> {
        KST_TRY(const auto rt, s->runtime());
        return rt->download_start(a.file);
      },
      plain));
  return t;
}

std::vector<commands::CommandEntry> SharedFilesService::commands() { return shared_files_command_entries(*this); }

}  // namespace kst::desktop::shared_files
