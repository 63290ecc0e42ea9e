/*
 * Turns failures into the CmdError records the pages receive and picks the text shown for them.
 * Builders given an Error look for a core error in its chain and take the kind from it, falling
 * back to the internal kind when there is none. Builders given plain text end in
 * command_error_internal. Nothing here keeps state: each builder returns a fresh record, and
 * fields it leaves alone keep their CmdError defaults.
 */
#include "desktop/commands/command_errors.hpp"

#include "core/error/io_error_kind.hpp"

namespace kst::desktop::commands {

std::string error_display_text(const Error& err) {
  return err.contexts().empty() ? err.message() : err.contexts().front();
}

// Both branches name strings inside the record, so the returned view points into err and is good
// only while err lives unchanged.
std::string_view command_error_shown_text(const CmdError& err) { return err.detail.empty() ? err.message : err.detail; }

CmdError command_error(std::string_view context, const Error& err) {
  CmdError out;
  out.context = std::string(context);
  // Set before the branch, so a core error's record also carries the whole chain for the log,
  // while its message is the one sentence of that core error.
  out.detail = err.to_string();
  if (const CoreError* core = as_core_error(err)) {
    out.kind = core_error_kind(*core);
    out.message = core_error_fmt(*core);
    out.retryable = core_error_is_transient(*core);
  } else {
    out.kind = ErrorKind::kInternal;
    out.message = error_display_text(err);
  }
  return out;
}

CmdError command_error_with_kind(std::string_view context, ErrorKind kind, std::string_view message) {
  CmdError out;
  out.context = std::string(context);
  out.kind = kind;
  out.message = std::string(message);
  // Decided by kind alone: kNetwork gives true, kValidation false. The empty detail makes
  // command_error_shown_text fall back to the message.
  out.retryable = kind == ErrorKind::kNetwork || kind == ErrorKind::kServer;
  return out;
}

CmdError command_error_from_message(std::string_view message) { return command_error_internal("command", message); }

CmdError command_error_with_context(std::string_view context, const CoreError& err) {
  CmdError out;
  out.context = std::string(context);
  out.kind = core_error_kind(err);
  out.message = core_error_fmt(err);
  // There is no chain to print here, so the sentence doubles as the detail.
  out.detail = out.message;
  out.retryable = core_error_is_transient(err);
  return out;
}

CmdError command_error_from_io(std::string_view context, const IoFailure& io) {
  CmdError out;
  out.context = std::string(context);
  out.kind = io_error_kind(io.kind);
  // Narrower than command_error_with_kind: here kServer would not count as retryable.
  out.retryable = out.kind == ErrorKind::kNetwork;
  out.message = io.text;
  out.detail = io.text;
  return out;
}

CmdError command_error_from_component(std::string_view context, std::string_view text) {
  return command_error_internal(context, text);
}

CmdError command_error_from_host_error(std::string_view context, const Error& err) {
  // Only the display text survives. With contexts present, the innermost message is left out of
  // the record, unlike in command_error, which keeps the chain as detail.
  return command_error_internal(context, error_display_text(err));
}

ErrorKind command_error_kind(const Error& err) {
  const CoreError* core = as_core_error(err);
  return core ? core_error_kind(*core) : ErrorKind::kInternal;
}

std::string vault_error_user_text(const Error& err) {
  if (const CoreError* core = as_core_error(err)) {
    switch (core->code) {
      case CoreErrorCode::kWrongPassphrase:
        return "That older setup password is not correct.";
      case CoreErrorCode::kIncompatibleVaultVersion:
        return "That setup is from an older version of Kestralon and needs a one-time re-pair.";
      case CoreErrorCode::kMalformedJoinBundle:
        return "That does not look like a valid join code.";
      case CoreErrorCode::kAlreadyExists:
        return "A Kestralon setup already exists here. Connect to it instead of creating another one.";
      case CoreErrorCode::kNoVault:
        return "No Kestralon setup was found here. Start a new setup, or connect using another device.";
      case CoreErrorCode::kNotTrustedDevice:
        return "This device has not been approved yet. Add it from a Kestralon device that already works.";
      case CoreErrorCode::kNoRecovery:
        return "This setup has no recovery password.";
      case CoreErrorCode::kVaultWriteLost:
        return "Another device changed your vault at the same moment, so this change was NOT saved. Wait a few "
               "seconds and try again.";
      // Core errors without a fixed sentence leave the switch and share the fallback of a chain
      // that holds no core error.
      default:
        break;
    }
  }
  return error_display_text(err);
}

CmdError command_error_vault(std::string_view context, const Error& err) {
  CmdError out;
  out.context = std::string(context);
  out.kind = command_error_kind(err);
  // The answer follows from the kind, where command_error asks core_error_is_transient about the
  // error itself. The detail stays empty, so the log too shows the user's sentence and not the
  // chain.
  out.retryable = error_kind_retryable(out.kind);
  out.message = vault_error_user_text(err);
  return out;
}

CmdError command_error_internal(std::string_view context, std::string_view message) {
  CmdError out;
  out.context = std::string(context);
  out.kind = ErrorKind::kInternal;
  out.message = std::string(message);
  out.detail = std::string(message);
  return out;
}

}  // namespace kst::desktop::commands
