#include <exception>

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

template <class T>
Result<std::string> json_of(const T& value) {
  return json::record_encode_checked(value);
}

// A row whose failure is the operation's sentence as a plain text, never an error record; a body
// that does not finish (it threw) answers the same way.
template <class Args, class Body>
commands::CommandEntry plain_row(std::string_view name, Body body) {
  return commands::command_entry_outcome<Args>(
      name, commands::CommandDispatch::kAsync,
      [body = std::move(body)](const Args& args, const commands::CommandCall&) -> commands::CommandOutcome {
        Result<std::string> answer = Error(std::string(kCouldNotFinish));
        try {
          answer = body(args);
        } catch (...) {
          return commands::command_detail::plain_text(std::string(kCouldNotFinish));
        }
        if (!answer.ok()) return commands::command_detail::plain_text(answer.error().message());
        commands::CommandOutcome out;
        out.text = std::move(answer).value();
        return out;
      });
}

// A host's answer as the page receives it; its refusal is the command's failure.
Result<std::string> answer_of(Result<sf::Response> response) {
  KST_TRY(const sf::Response r, std::move(response));
  if (const auto* refused = std::get_if<sf::ErrorResponse>(&r.value)) return Error(refused->message);
  return sf::share_response_to_json(r);
}

}  // namespace

std::vector<commands::CommandEntry> shared_files_command_entries(SharedFilesService& service) {
  using commands::CommandNoArgs;
  SharedFilesService* s = &service;
  std::vector<commands::CommandEntry> t;
  t.push_back(plain_row<CommandNoArgs>("shared_files_status", [s](const CommandNoArgs&) -> Result<std::string> {
    KST_TRY(const SharedFilesStatus status, s->status());
    return json_of(status);
  }));
  t.push_back(plain_row<SettingsArgs>("shared_files_configure", [s](const SettingsArgs& a) -> Result<std::string> {
    KST_TRY(const auto rt, s->runtime());
    KST_TRY(const SharedFilesStatus status, rt->configure(a.settings));
    return json_of(status);
  }));
  t.push_back(plain_row<EnabledArgs>("shared_files_set_enabled", [s](const EnabledArgs& a) -> Result<std::string> {
    KST_TRY(const auto rt, s->runtime());
    KST_TRY(const SharedFilesStatus status, rt->set_enabled(a.enabled));
    return json_of(status);
  }));
  t.push_back(plain_row<CommandNoArgs>("shared_files_rescan", [s](const CommandNoArgs&) -> Result<std::string> {
    KST_TRY(const auto rt, s->runtime());
    KST_TRY(const SharedFilesStatus status, rt->rescan());
    return json_of(status);
  }));
  t.push_back(plain_row<CommandNoArgs>("shared_files_peers", [s](const CommandNoArgs&) -> Result<std::string> {
    KST_TRY(const auto rt, s->runtime());
    return json_of(rt->peers());
  }));
  t.push_back(plain_row<KeyArgs>("shared_files_peer_status", [s](const KeyArgs& a) -> Result<std::string> {
    KST_TRY(const auto rt, s->runtime());
    return answer_of(rt->remote_call(a.key, sf::Request{sf::StatusRequest{}}));
  }));
  t.push_back(plain_row<CatalogArgs>("shared_files_catalog", [s](const CatalogArgs& a) -> Result<std::string> {
    KST_TRY(const auto rt, s->runtime());
    return answer_of(rt->remote_call(a.key, sf::Request{sf::CatalogRequest{a.revision, a.cursor}}));
  }));
  t.push_back(plain_row<RemoteEnabledArgs>(
      "shared_files_remote_enabled", [s](const RemoteEnabledArgs& a) -> Result<std::string> {
        KST_TRY(const auto rt, s->runtime());
        return answer_of(rt->remote_call(a.key, sf::Request{sf::SetEnabledRequest{a.enabled}}));
      }));
  t.push_back(plain_row<FileArgs>("shared_files_download", [s](const FileArgs& a) -> Result<std::string> {
    KST_TRY(const auto rt, s->runtime());
    KST_TRY(const std::string id, rt->download_start(a.file));
    return json_of(id);
  }));
  return t;
}

std::vector<commands::CommandEntry> SharedFilesService::commands() { return shared_files_command_entries(*this); }

}  // namespace kst::desktop::shared_files
