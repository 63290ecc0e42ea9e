/*
 * Wires an InternetHost to one test device, so that the drivers work on a real transfer book,
 * settings store and resume store while their outward effects end up in lists of strings.
 * internet_test_device() builds the parts in the order they depend on each other and then fills
 * the host with raw pointers and callbacks that lead back to the device. The device must therefore
 * outlive whatever runs on its host.
 */
#pragma once
// One device of the internet file-send drivers' tests, linked to the stand-in account server: its
// settings (the linked account in them), transfer list, resume store, download folder and the
// host the drivers run on, with waits short enough for a test. The usage, notifications and
// received files each side records are kept for the checks.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/filesend/internet_host.hpp"
#include "desktop/settings/settings_store.hpp"
#include "platform/memory/known_folders_memory.hpp"
#include "tests/support/internet_engine_doubles.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::test {

// Stays at one address for its whole life, since the host points into it; the mutex member rules
// out copying and moving it.
struct InternetTestDevice {
  std::unique_ptr<LinkedTestDevice> linked;
  TempDir dir;
  std::unique_ptr<platform::KnownFolders> folders;
  std::shared_ptr<desktop::settings::SettingsStore> settings;
  std::unique_ptr<desktop::transfers::TransferBook> book;
  std::unique_ptr<desktop::transfers::EmailOutbox> mail;
  std::shared_ptr<account::FilesendServer> server;
  desktop::filesend::InternetHost host;
  // The program's quit; `unquit` puts a fresh one in its place for the next run (nothing may be
  // running on the host then).
  std::unique_ptr<StopToken> quitting = std::make_unique<StopToken>();
  void quit() { quitting->request_stop(); }
  // The assignment destroys the old token, to which host.quitting still points until the next
  // line, hence the rule that nothing may be running.
  void unquit() {
    quitting = std::make_unique<StopToken>();
    host.quitting = quitting.get();
  }

  ReliabilityCounters counters;

  // Guards the four lists below, which the host's callbacks fill and which may be called from a
  // driver's thread. It is mutable so that the const logged() can lock it.
  mutable std::mutex m;
  std::vector<std::string> log, notes, usage, telemetry;

  std::filesystem::path downloads() const { return dir / "Downloads"; }
  std::filesystem::path state_dir() const { return dir / "state"; }
  bool logged(std::string_view text) const {
    std::lock_guard g(m);
    for (const auto& l : log)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  // An id the book does not hold gives "(none)", so a check can compare the text without testing
  // for the row first.
  std::string status(std::string_view id) const {
    auto t = book->find(id);
    return t ? t->status : "(none)";
  }
  // A failed assertion here leaves only this function: the failure is recorded, but the calling
  // test goes on.
  void change(const std::function<void(desktop::settings::AppConfig&)>& edit) {
    ASSERT_TRUE(settings->change(edit).ok());
  }
};

// Returns null if the linking, the opening of the settings or the storing of the account fails, so
// the caller has to check the result before using it.
inline std::unique_ptr<InternetTestDevice> internet_test_device(const AccountServer& srv, const std::string& email) {
  auto d = std::make_unique<InternetTestDevice>();
  // Comes first because the device id and the token it yields go into the settings and the server
  // client below.
  d->linked = link_test_device(srv, email);
  if (!d->linked) return nullptr;
  d->folders = platform::make_memory_known_folders(
      {.home = d->dir / "home", .config = d->dir / "config", .data = d->dir / "data", .downloads = d->downloads()});
  auto opened = desktop::settings::SettingsStore::open(*d->folders);
  if (!opened.ok()) return nullptr;
  d->settings = std::shared_ptr<desktop::settings::SettingsStore>(std::move(opened).value());
  const std::string base = srv.base_url();
  const std::string device_id = d->linked->device_id;
  if (!d->settings->change([&](desktop::settings::AppConfig& c) { c.account = {email, device_id, base}; }).ok())
    return nullptr;
  d->book = std::make_unique<desktop::transfers::TransferBook>(d->dir / "transfers.db", system_clock(), nullptr);
  d->mail = std::make_unique<desktop::transfers::EmailOutbox>(d->state_dir());
  storage::HttpOptions http;
  http.ca_file = srv.ca_file().string();
  d->server = std::make_shared<account::FilesendServer>(account::api_client_new(base, http), d->linked->token);

  // The callbacks keep this plain pointer and not d, which is moved out to the caller; the device
  // on the heap stays where it is.
  InternetTestDevice* self = d.get();
  auto& h = d->host;
  h.settings = d->settings;
  h.device_key = [self]() -> Result<SecretArray<32>> { return self->linked->secret; };
  h.client = [http](std::string_view b) { return account::api_client_new(b, http); };
  h.book = d->book.get();
  h.mail = d->mail.get();
  // Opens the store anew at each call, with the same directory and the same fixed key, so what one
  // run has stored can be read by the next. A store that fails to open is reported as absent.
  h.resume_store = [self]() -> std::optional<::kst::filesend::ResumeStore> {
    crypto::Key32 key;
    std::fill(std::begin(key.bytes), std::end(key.bytes), std::uint8_t{9});
    auto store = ::kst::filesend::resume_store_open(self->state_dir(), crypto::key_view(key));
    if (!store.ok()) return std::nullopt;
    return std::move(store).value();
  };
  // Each call hands out the same server object, so all drivers of this device share it.
  h.link = [self, base]() -> Result<desktop::filesend::InternetLink> {
    return desktop::filesend::InternetLink{base, self->linked->token, self->server};
  };
  h.downloads = [self]() -> std::optional<std::filesystem::path> { return self->downloads(); };
  h.log = [self](std::string_view l) {
    std::lock_guard g(self->m);
    self->log.emplace_back(l);
  };
  h.usage = [self](std::string_view transport, std::string_view direction, std::uint64_t bytes) {
    std::lock_guard g(self->m);
    // One string for each record, such as "relay send 512" for 512 bytes sent by relay.
    self->usage.push_back(std::string(transport) + " " + std::string(direction) + " " + std::to_string(bytes));
  };
  h.notify = [self](std::string_view title, std::string_view body) {
    std::lock_guard g(self->m);
    self->notes.push_back(std::string(title) + ": " + std::string(body));
  };
  h.clock = &system_clock();
  h.reliability = &d->counters;
  h.telemetry = [self](std::string_view event, std::string_view detail) {
    std::lock_guard g(self->m);
    self->telemetry.push_back(std::string(event) + " " + std::string(detail));
  };
  h.quitting = d->quitting.get();
  // 400 rounds of 50 ms allow about 20 seconds for an answer, while one that comes early is
  // noticed quickly.
  h.answer_interval = std::chrono::milliseconds(50);
  h.answer_rounds = 400;
  h.chunk_interval = std::chrono::milliseconds(25);
  h.chunk_patience = 400;
  return d;
}

}  // namespace kst::test
