/*
 * Loads the saved passphrase before asking, so the dialog appears only when there is something to
 * show, and hands it out only after a yes.
 */
#include "desktop/vault/passphrase_reveal.hpp"

#include "core/base/secret.hpp"

namespace kst::desktop::vault {

commands::CmdResult<PassphraseReveal> reveal_passphrase(VaultContext& ctx) {
  auto stored = ctx.device_keys.load_vault_passphrase();
  if (!stored) return commands::command_error("reveal_passphrase", stored.error());
  PassphraseReveal out;
  if (!stored.value()) {
    out.guidance = std::string(kRevealNoPassphraseGuidance);  // nothing to show: no dialog
    return out;
  }
  out.passphrase = std::move(*stored.value());
  // Moving a short string may copy its characters instead of handing over the buffer, so the
  // source needs its own wipe.
  secure_wipe(*stored.value());  // the moved-from buffer
  auto ok = ctx.dialog.confirm("Confirm", "Show your sync passphrase on screen?", "Show");
  if (!ok || !ok.value()) {
    // Wiped on both ways out, the failed dialog and the plain no.
    passphrase_reveal_wipe(out);
    if (!ok) return commands::command_error_from_shell("reveal_passphrase", commands::error_display_text(ok.error()));
    return commands::command_error_from_message("Reveal cancelled.");
  }
  return out;
}

void passphrase_reveal_wipe(PassphraseReveal& reveal) {
  if (reveal.passphrase) secure_wipe(*reveal.passphrase);
}

}  // namespace kst::desktop::vault
