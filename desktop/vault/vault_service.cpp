/*
 * Builds the vault's context from the given parts and joins it to the other services once they
 * run. The constructor leaves the links to the engine, the sync location and the clipboard open.
 * The start looks the services up, attaches what it found to the reach and sets the context's
 * hooks; the command rows work on that same context.
 */
#include "desktop/vault/vault_service.hpp"

#include "desktop/vault/vault_command_table.hpp"

namespace kst::desktop::vault {

// The question through the platform's message box.
class VaultService::DialogsConfirm final : public ConfirmDialog {
 public:
  explicit DialogsConfirm(platform::Dialogs& dialogs) : dialogs_(dialogs) {}
  Result<bool> confirm(std::string_view title, std::string_view text, std::string_view accept) override {
    return dialogs_.confirm(platform::MessageBoxRequest{std::string(title), std::string(text), std::string(accept)});
  }

 private:
  platform::Dialogs& dialogs_;
};

// The context refers to `confirm_` and `reach_`, so the header declares both ahead of `context_`:
// members are made in declaration order and destroyed in reverse.
VaultService::VaultService(VaultServiceParts parts)
    : confirm_(std::make_unique<DialogsConfirm>(*parts.dialogs)),
      context_(std::make_shared<VaultContext>(VaultContext{*parts.settings,
                                                           *parts.keyguard,
                                                           *parts.device_keys,
                                                           {},
                                                           std::move(parts.clip_store_dir),
                                                           *parts.folders,
                                                           *parts.clock,
                                                           *confirm_,
                                                           reach_})) {
  context_->self_heal = parts.self_heal;
  context_->recent_errors = std::move(parts.recent_errors);
}

// Defined here because `DialogsConfirm` is complete only in this file, and the `unique_ptr` needs
// the full type to delete it.
VaultService::~VaultService() = default;

Status VaultService::start(service::ServiceContext& context) {
  // These two are required: without either one the start fails with nothing attached.
  KST_TRY(auto* jobs, context.need<foldersync::FolderSyncService>(name(), "foldersync"));
  KST_TRY(auto* engine, context.need<VaultEngine>(name(), "sync"));
  VaultReachParts reach{engine, jobs->scheduler(), nullptr, nullptr, nullptr, &context_->folders};
  // The usage store, the LAN commands and the program's own state are left alone by a session
  // without them.
  if (auto usage = context.need<usage::UsageService>(name(), "usage"); usage.ok()) reach.usage = *usage;
  if (auto mesh = context.need<VaultMeshMembership>(name(), "lan_commands"); mesh.ok()) reach.mesh = *mesh;
  if (auto program = context.need<VaultProgramReset>(name(), "program"); program.ok()) reach.program = *program;
  reach_.attach(std::move(reach));
  // The factory keeps the plain engine pointer, so it may be called only while the sync service
  // exists.
  context_->backend = [engine](const settings::AppConfig& config, bool prepared) {
    return engine->vault_backend(config, prepared);
  };
  context_->own_copy = context.own_copy;
  return {};
}

std::vector<commands::CommandEntry> VaultService::commands() { return vault_command_entries(*context_); }

}  // namespace kst::desktop::vault
