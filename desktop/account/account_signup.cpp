// Sign-up, sign-in and e-mail verification, and the task that links the device once a new
// account's address is verified. The password stays only with that task, which wipes it (and the
// address) when it ends; the task gives up after the verification window (24 h) at the latest.

#include "core/account/account_endpoints.hpp"
#include "core/error/core_error.hpp"
#include "desktop/account/account_register_error.hpp"
#include "desktop/account/account_runtime.hpp"
#include "desktop/settings/settings_store.hpp"
#include "desktop/settings/unicode_space.hpp"

namespace kst::desktop::account {

namespace api = ::kst::account;

namespace {

constexpr std::chrono::milliseconds kPollFirstWait{6'000};
constexpr std::chrono::milliseconds kPollMaxWait{120'000};
constexpr std::chrono::milliseconds kPollStep{500};

std::string_view login_sentence(api::LoginKind kind) {
  switch (kind) {
    case api::LoginKind::kUnverified:
      return "Check your email and click the verification link, then try again.";
    case api::LoginKind::kBadCredentials:
      return "Check your email and password.";
    case api::LoginKind::kSuspended:
      return "This account has been suspended. Contact support.";
    case api::LoginKind::kRateLimited:
      return "Please wait a moment and try again.";
    case api::LoginKind::kToken:
      break;
  }
  return "Sign in failed.";
}

std::string unreachable_sentence(std::string_view base) {
  return "Could not reach " + account_server_host(base) + ". Check your connection and try again.";
}

// Wipes a secret text when the command is done with it, on every way out.
struct WipeOnExit {
  std::string& text;
  ~WipeOnExit() { secure_wipe(text); }
};

}  // namespace

struct AccountRuntime::Poll {
  std::unique_ptr<platform::ThreadHandle> thread;
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
};

// Made and ended here, where the poll record is complete: the list of polls is destroyed with them.
AccountRuntime::AccountRuntime(AccountParts parts) : parts_(std::move(parts)) {}

AccountRuntime::~AccountRuntime() { stop(); }

void AccountRuntime::stop() {
  std::vector<std::unique_ptr<Poll>> polls;
  {
    std::lock_guard g(polls_lock_);
    stopping_ = true;
    polls.swap(polls_);
  }
  stop_cv_.notify_all();
  for (auto& p : polls)
    if (p->thread) p->thread->join();
}

std::size_t AccountRuntime::running_polls() const {
  std::lock_guard g(polls_lock_);
  std::size_t n = 0;
  for (const auto& p : polls_) n += p->done->load() ? 0 : 1;
  return n;
}

void AccountRuntime::poll_start(std::string email, std::string password, std::uint64_t generation) {
  std::unique_lock g(polls_lock_);
  // Tasks that ended are joined here, so the list holds only the ones still waiting.
  for (auto it = polls_.begin(); it != polls_.end();) {
    if ((*it)->done->load()) {
      (*it)->thread->join();
      it = polls_.erase(it);
    } else {
      ++it;
    }
  }
  if (stopping_) {
    secure_wipe(password);
    return;
  }
  auto poll = std::make_unique<Poll>();
  auto body = [this, done = poll->done, email = std::move(email), password = std::move(password),
               generation]() mutable {
    auto run = [&] { poll_run(std::move(email), std::move(password), generation); };
    if (parts_.guard) {
      parts_.guard("account-verify", run);
    } else {
      run();
    }
    done->store(true);
  };
  auto started = parts_.threads ? parts_.threads->start({"account-verify", 0}, std::move(body))
                                : Result<std::unique_ptr<platform::ThreadHandle>>(Error("no thread launcher"));
  if (!started.ok()) {
    g.unlock();
    log("account create: verification poll could not start: " + started.error().to_string());
    pending_clear(generation);
    return;
  }
  poll->thread = std::move(started).value();
  polls_.push_back(std::move(poll));
}

AccountRuntime::PollWait AccountRuntime::poll_wait(std::chrono::milliseconds d, std::uint64_t generation,
                                                   std::chrono::steady_clock::time_point deadline) {
  while (d.count() > 0) {
    const auto step = std::min(d, kPollStep);
    {
      std::unique_lock g(polls_lock_);
      if (stop_cv_.wait_for(g, step, [this] { return stopping_; })) return PollWait::kEnd;
    }
    d -= step;
    bool verified = false;
    if (!pending_is(generation, &verified)) {
      log("account create: verification poll cancelled");
      return PollWait::kEnd;
    }
    if (poll_now() >= deadline) return PollWait::kExpired;
    if (verified) break;
  }
  return PollWait::kSignIn;
}

std::chrono::steady_clock::time_point AccountRuntime::poll_now() const { return parts_.clock->monotonic(); }

void AccountRuntime::poll_run(std::string email, std::string password, std::uint64_t generation) {
  WipeOnExit wipe_password{password};
  WipeOnExit wipe_email{email};
  const api::ApiClient c = client(builtin_base());
  const auto deadline = poll_now() + parts_.verify_window;
  auto wait = kPollFirstWait;
  for (;;) {
    const PollWait waited = poll_wait(wait, generation, deadline);
    if (waited == PollWait::kEnd) return;
    if (waited == PollWait::kExpired) {
      log("account create: verification poll stopped (no verification within 24 hours)");
      pending_clear(generation);
      emit_status();
      return;
    }
    auto outcome = api::api_login(c, email, password);
    if (outcome.ok() && outcome->kind == api::LoginKind::kToken) {
      WipeOnExit wipe_token{outcome->token};
      if (!pending_is(generation, nullptr)) {
        log("account create: verification poll cancelled");
        return;
      }
      auto linked = link_after_login(outcome->token);
      pending_clear(generation);
      if (!linked.ok()) log("account create: device link after verification failed: " + linked.error().to_string());
      emit_status();
      return;
    }
    if (outcome.ok() && outcome->kind == api::LoginKind::kUnverified) {
      wait = kPollFirstWait;
    } else if (outcome.ok() && outcome->kind == api::LoginKind::kRateLimited) {
      wait = std::min(wait * 2, kPollMaxWait);
    } else {
      log("account create: verification poll stopped (unexpected login outcome)");
      pending_clear(generation);
      emit_status();
      return;
    }
  }
}

commands::CmdResult<AccountStatus> AccountRuntime::create_account(std::string email, std::string password) {
  WipeOnExit wipe_password{password};
  WipeOnExit wipe_email{email};
  const std::string trimmed(settings::trim_unicode_space(email));
  if (trimmed.empty())
    return commands::command_error_with_kind("account_register", ErrorKind::kValidation, "That email looks invalid.");
  const std::string base = builtin_base();
  if (base.empty()) return commands::command_error_from_message(kNoServerSentence);
  auto registered = api::api_register(client(base), trimmed, password);
  if (!registered.ok())
    return commands::command_error_from_message(account_register_error_text(registered.error(), base));
  AccountStatus status = status_of(*parts_.settings->snapshot());
  std::uint64_t generation = 0;
  {
    std::lock_guard g(pending_lock_);
    generation = ++generation_;
    pending_ = Pending{trimmed, std::make_shared<std::atomic<bool>>(false)};
  }
  poll_start(trimmed, std::move(password), generation);
  return status;
}

commands::CmdResult<AccountStatus> AccountRuntime::sign_in(std::string email, std::string password) {
  WipeOnExit wipe_password{password};
  WipeOnExit wipe_email{email};
  const std::string trimmed(settings::trim_unicode_space(email));
  if (trimmed.empty())
    return commands::command_error_with_kind("sign_in", ErrorKind::kValidation, "That email looks invalid.");
  const std::string base = builtin_base();
  if (base.empty()) return commands::command_error_from_message(kNoServerSentence);
  auto outcome = api::api_login(client(base), trimmed, password);
  secure_wipe(password);
  if (!outcome.ok())
    return commands::command_error_from_message("Could not reach the server. Check your connection and try again.");
  if (outcome->kind != api::LoginKind::kToken)
    return commands::command_error_with_kind("sign_in", ErrorKind::kValidation, login_sentence(outcome->kind));
  WipeOnExit wipe_token{outcome->token};
  auto linked = link_after_login(outcome->token);
  if (!linked.ok()) return commands::command_error_internal("sign_in", linked.error().to_string());
  return std::move(linked).value();
}

commands::CmdResult<std::string> AccountRuntime::verify_code(const std::string& code) {
  const auto email = pending_email();
  if (!email) return commands::command_error_from_message("No sign-up is waiting for a code.");
  const std::string base = builtin_base();
  if (base.empty()) return commands::command_error_from_message(kNoServerSentence);
  auto outcome = api::api_verify_code(client(base), *email, code);
  if (!outcome.ok()) return commands::command_error_from_message(unreachable_sentence(base));
  if (*outcome == api::VerifyOutcome::kInvalidCode)
    return commands::command_error_with_kind(
        "account_verify", ErrorKind::kValidation,
        "That code is not right, or it has expired. Check the newest email or request a new code.");
  if (*outcome == api::VerifyOutcome::kTooManyAttempts)
    return commands::command_error_with_kind("account_verify", ErrorKind::kValidation,
                                             "Too many tries. Wait 15 minutes, then use the newest code.");
  {
    std::lock_guard g(pending_lock_);
    if (pending_) pending_->verified->store(true);
  }
  return std::string("Verified. Linking this device...");
}

commands::CmdResult<std::string> AccountRuntime::resend_verification() {
  const auto email = pending_email();
  if (!email) return commands::command_error_from_message("No sign-up is waiting for a code.");
  const std::string base = builtin_base();
  if (base.empty()) return commands::command_error_from_message(kNoServerSentence);
  auto sent = api::api_verify_resend(client(base), *email);
  if (sent.ok()) return "We sent a new code to " + *email + ".";
  const CoreError* core = as_core_error(sent.error());
  if (core && core->code == CoreErrorCode::kApi && core->text == "rate_limited")
    return commands::command_error_from_message(
        "A code was sent less than a minute ago. Check your inbox and spam folder.");
  return commands::command_error_from_message(unreachable_sentence(base));
}

}  // namespace kst::desktop::account
