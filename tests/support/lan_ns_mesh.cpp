/*
 * Builds a set of running program instances, each in its own network namespace with its own
 * display, keyring and avahi daemon, and gives tests the means to drive and inspect them.
 * LanNsMesh::start prepares every device first, then publish_vault writes the vault, keys and
 * settings, and only then do the programs start, one by one. The devices point at the namespaces
 * the mesh owns, so they must not outlive it. What a program does is observed from outside:
 * through its log file, /proc, its history database and clipboard tools. Most waits poll such a
 * source until a deadline, and a failed start returns its reason in `why`.
 */
#include "tests/support/lan_ns_mesh.hpp"

#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>

#include "core/base/clock.hpp"
#include "core/base/encoding.hpp"
#include "core/format/clip_file.hpp"
#include "core/vault/membership.hpp"
#include "core/vault/sync_folder.hpp"
#include "core/vault/vault_storage.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/settings/settings_store.hpp"
#include "platform/memory/known_folders_memory.hpp"
#include "tests/support/command.hpp"
#include "tests/support/device_keyring.hpp"
#include "tests/support/driven_page.hpp"
#include "tests/support/sqlite_read.hpp"

namespace kst::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The program and the helper tools share this environment, so they see the same display and buses.
// `x`, `keyring` and `avahi` must be set before the first call. The XDG_DATA_HOME entry is also
// the mark by which program_pid() tells one device's process from another's.
std::vector<std::string> LanNsDevice::env() const {
  std::vector<std::string> out{"PATH=/usr/bin:/bin",
                               "HOME=" + (tmp / "home").string(),
                               "XDG_RUNTIME_DIR=" + (tmp / "run").string(),
                               "XDG_CONFIG_HOME=" + (tmp / "config").string(),
                               "XDG_DATA_HOME=" + (tmp / "data").string(),
                               "XDG_STATE_HOME=" + (tmp / "state").string(),
                               "DISPLAY=" + x->display(),
                               "DBUS_SESSION_BUS_ADDRESS=" + keyring->bus_address(),
                               avahi->bus_env(),
                               "NO_AT_BRIDGE=1",
                               kCpuRenderingEnv};
  if (sway) out.insert(out.end(), {"WAYLAND_DISPLAY=" + sway->socket(), "GDK_BACKEND=x11"});
  return out;
}

// A log that does not exist yet reads as empty, so callers can poll it from the moment the program
// is launched.
std::string LanNsDevice::log_text() const { return fs::exists(log_path()) ? read_file(log_path()) : ""; }

// For an undriven device true only means that the process was launched; whether its engine runs is
// for the caller to read from the log. A driven device must also write its "ready" file within 60
// s.
bool LanNsDevice::start() {
  const bool driven = !driver_script.empty();
  std::vector<std::string> argv{program_path.string()};
  if (driven) {
    fs::create_directories(driver_dir());
    // A "ready" file left by an earlier start would end the wait below at once, before the new
    // driver is up.
    fs::remove(driver_dir() / "ready");
    // When driven, `program` holds the driver script's process and the real program runs beneath
    // it, which is why its pid has to be searched for in program_pid().
    argv = {"/usr/bin/python3", driver_script.string(), program_path.string(), driver_dir().string()};
  }
  program =
      ChildProcess::start({hosts->inside(host, argv), env(), tmp / "program.out", tmp / "program.err", std::nullopt});
  return program && (!driven || wait_until([&] { return fs::exists(driver_dir() / "ready"); }, 60s));
}

namespace {

// Whether process `pid` has ended (gone, or a zombie its parent has not reaped yet) within `limit`.
bool ends_within(int pid, std::chrono::milliseconds limit) {
  // The stat line reads like "812 (name) Z 1 ...", with the state after the name. The name may
  // itself hold spaces and parentheses, so the last ')' is the one that closes it: "812 (a) b) Z
  // 1" is still read as a zombie.
  const fs::path stat = fs::path("/proc") / std::to_string(pid) / "stat";
  return wait_until(
      [&] {
        const std::string text = fs::exists(stat) ? read_file(stat) : "";
        const auto close = text.rfind(')');
        // An empty text counts as ended; a text with no ')' counts as still running, so the poll
        // goes on.
        return text.empty() || (close != std::string::npos && text.compare(close, 3, ") Z") == 0);
      },
      limit);
}

}  // namespace

// Returns true only for exit code 0 within the time limit, or when nothing was started. A program
// that outlives its driver but obeys the second signal does not change the result; one that has to
// be killed makes it false.
bool LanNsDevice::stop() {
  if (!program) return true;
  ::kill(program->pid(), SIGTERM);
  // A driver may wait out the session's end and then the program's own quit.
  const auto code = program->wait_for(100s);
  // Clearing the handle makes a later stop() return true at once, so a test may stop a device
  // itself before the mesh's destructor does so again.
  program.reset();
  // An empty `code` also differs from 0, so a timed-out wait is reported here too and makes the
  // final comparison false.
  if (code != 0)
    fmt::print(stderr, "{}: the program ended with {}\n", name, code ? std::to_string(*code) : "no exit in 100 s");
  // A driver whose session ends while the program is still settling in can end without taking the
  // program along; a stopped device must be gone, so the program then gets the quit signal itself.
  if (const auto left = program_pid()) {
    fmt::print(stderr, "{}: the program outlived its driver; sending it the quit signal\n", name);
    ::kill(*left, SIGTERM);
    if (!ends_within(*left, 30s)) {
      ::kill(*left, SIGKILL);
      return false;
    }
  }
  return code == 0;
}

// All devices run the same executable, so the path alone would match any of them; the data folder
// in the process's environment picks out this device's.
std::optional<int> LanNsDevice::program_pid() const {
  std::error_code ec;
  // The links under /proc name the resolved file, so symbolic links in the given path are resolved
  // before comparing.
  const fs::path exe = fs::canonical(program_path, ec);
  const std::string data_home = "XDG_DATA_HOME=" + (tmp / "data").string();
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    // Only all-digit entries of /proc are processes; names such as "self" or "meminfo" are passed
    // over.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code gone;
    // A process may end during the scan, or its link may be unreadable. The error is tested as
    // well because a failed read gives an empty path, which would equal `exe` if resolving that
    // had failed too.
    if (fs::read_symlink(e.path() / "exe", gone) != exe || gone) continue;
    const std::string environ = fs::exists(e.path() / "environ") ? read_file(e.path() / "environ") : "";
    // Entries are separated by NUL bytes: in "A=1", NUL, "B=2" the first spans 0 to 3 and the next
    // begins at 4. Taking the smaller of the two ends covers a last entry without a NUL. The whole
    // entry is compared, so a folder ending in "data2" does not match one ending in "data".
    for (std::size_t at = 0; at < environ.size();) {
      const std::size_t end = std::min(environ.find('\0', at), environ.size());
      if (environ.compare(at, end - at, data_home) == 0) return std::atoi(name.c_str());
      at = end + 1;
    }
  }
  return std::nullopt;
}

// Returns false when no program is found. The pid is looked up rather than taken from `program`,
// which for a driven device would be the driver's.
bool LanNsDevice::kill_program() {
  const auto pid = program_pid();
  if (!pid) return false;
  ::kill(*pid, SIGKILL);
  // A killed program can remain as a zombie until its parent reaps it, and ends_within() counts
  // that as gone.
  const bool gone = ends_within(*pid, 20s);
  // stop() runs only once the process is gone, and its result counts: a driver that exits with a
  // nonzero code makes this false although the kill worked.
  return gone && stop();
}

// Goes through the same driver folder as page calls, so it needs a driven device; any answer other
// than "ok" is a failure.
bool LanNsDevice::screenshot(const fs::path& png) {
  fs::create_directories(png.parent_path());
  return invoke("screenshot:" + png.string()) == "ok";
}

RunResult LanNsDevice::xdotool(std::vector<std::string> args) const {
  args.insert(args.begin(), "xdotool");
  return run_program(hosts->inside(host, args), env(), 15s);
}

std::string LanNsDevice::invoke(const std::string& call) { return driven_page_call(driver_dir(), call); }

namespace {

// The Wayland type of an X11 target.
std::string wayland_type(const std::string& target) {
  // "UTF8_STRING" is an X11 name, so it is translated; a target that is already a MIME type, such
  // as "image/png", passes unchanged.
  return target == "UTF8_STRING" ? "text/plain;charset=utf-8" : target;
}

}  // namespace

// A clipboard's contents are served by the process that owns it, so `clip_owner` must stay alive
// for as long as the copy should be pasteable. True means that the type is on offer, not that the
// program has captured it.
bool LanNsDevice::copy(const std::string& target, const std::string& data) {
  const fs::path in = tmp / "copied.bin";
  write_file(in, data);
  // The earlier owner goes first: if it still offered the same type, the waits below could be met
  // by the old copy.
  clip_owner.reset();
  if (sway) {
    const std::string type = wayland_type(target);
    // The shell is there for the input redirection; `exec` replaces it with wl-copy, and
    // --foreground keeps wl-copy from forking away, so the held process remains the one that
    // serves the data.
    clip_owner = ChildProcess::start({hosts->inside(host, {"/bin/sh", "-c",
                                                           "exec wl-copy --foreground --type " + shell_quote(type) +
                                                               " < " + shell_quote(in.string())}),
                                      env(), tmp / "wl-copy.out", tmp / "wl-copy.err", std::nullopt});
    return clip_owner && wait_until([&] { return paste("TARGETS").find(type) != std::string::npos; }, 10s);
  }
  clip_owner = ChildProcess::start(
      {hosts->inside(host, {"xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i", in.string()}), env(),
       tmp / "xclip.out", tmp / "xclip.err", std::nullopt});
  // Each look has a short time-out of its own: xclip drops a request that comes while it hands a
  // large copy out in increments (the program's own read of an image, slow on a busy machine), and
  // the asking `xclip -o` would then wait out its whole time-out for an answer that never comes.
  const auto offered = [&] {
    const auto r =
        run_program(hosts->inside(host, {"xclip", "-selection", "clipboard", "-o", "-t", "TARGETS"}), env(), 2s);
    return r.exit_code == 0 && r.out.find(target) != std::string::npos;
  };
  // With 2 s for each look, one dropped request costs a single try and the 30 s leave room for
  // many more.
  return clip_owner && wait_until(offered, 30s);
}

// A failed or timed-out tool also gives "", so the result cannot tell that apart from an empty
// clip.
std::string LanNsDevice::paste(const std::string& target) const {
  if (sway) {
    // "TARGETS" is a request of the X11 clipboard with no Wayland type of its own, so it becomes a
    // listing. --no-newline keeps wl-paste from adding a byte to the data.
    const std::vector<std::string> args =
        target == "TARGETS" ? std::vector<std::string>{"wl-paste", "--list-types"}
                            : std::vector<std::string>{"wl-paste", "--no-newline", "--type", wayland_type(target)};
    auto r = run_program(hosts->inside(host, args), env(), 10s);
    return r.exit_code == 0 ? r.out : "";
  }
  auto r = run_program(hosts->inside(host, {"xclip", "-selection", "clipboard", "-o", "-t", target}), env(), 10s);
  return r.exit_code == 0 ? r.out : "";
}

std::optional<int> LanNsDevice::history_rows(const std::string& clip_name) const {
  return history_rows_named(data_dir() / "history.db", clip_name);
}

std::optional<int> LanNsDevice::owed_deletes(const std::string& peer) const {
  // `peer` is spliced into the SQL text, so only lowercase hex digits get through; an empty id, a
  // capital letter or a quote gives nullopt.
  if (peer.empty() || peer.find_first_not_of("0123456789abcdef") != std::string::npos) return std::nullopt;
  auto r = sqlite_read(data_dir() / "history.db", "SELECT count(*) FROM pending_deletes WHERE peer = '" + peer + "';");
  // A query that failed or printed nothing is reported as nullopt, distinct from a count of 0.
  if (r.exit_code != 0 || r.out.empty()) return std::nullopt;
  return std::atoi(r.out.c_str());
}

std::vector<std::string> LanNsDevice::own_clips() const {
  std::vector<std::string> out;
  std::error_code ec;
  // With the error code, a folder that does not exist yet gives an empty list instead of an
  // exception. The names come in directory order, which is unspecified.
  for (const auto& e : fs::directory_iterator(own_folder / "clips", ec)) {
    const std::string n = e.path().filename().string();
    if (auto parsed = format::clip_file_name_parse(n); parsed && parsed->device_id == id) out.push_back(n);
  }
  return out;
}

std::size_t LanNsDevice::captured_texts() const {
  const std::string text = log_text();
  const std::string what = "captured text/plain clip ";
  std::size_t n = 0;
  // The search resumes behind each match; a log that is absent gives 0.
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

std::optional<std::string> LanNsMesh::unavailable() {
  for (const char* tool : {"xclip", "Xvfb", "dbus-daemon", "gnome-keyring-daemon", "sqlite3"})
    if (!find_program(tool)) return std::string(tool) + " is not installed";
  if (!fs::exists("/usr/sbin/avahi-daemon")) return "avahi-daemon is not installed";
  if (::geteuid() != 0) return "network namespaces need root";
  return std::nullopt;
}

// `why` must not be null. Failures use the comma operator: the reason is assigned, then nullptr is
// returned. Leaving early destroys the mesh, whose destructor stops whatever devices had already
// been started.
std::unique_ptr<LanNsMesh> LanNsMesh::start(const LanNsMeshOptions& options, std::string* why) {
  // Devices take the first numbers and extra hosts the ones after: with 3 devices and 1 extra
  // host, the devices are 1 to 3 and the extra one is 4.
  auto hosts = NetnsHosts::create(options.devices + options.extra_hosts);
  if (!hosts) return *why = "network namespaces are not available here", nullptr;
  std::unique_ptr<LanNsMesh> mesh(new LanNsMesh(std::move(*hosts)));
  for (int i = 0; i < options.devices; ++i) {
    auto d = std::make_unique<LanNsDevice>();
    d->host = i + 1;
    // This must point at the mesh's own member, since the local `hosts` has been moved from. The
    // mesh lives on the heap, so the address holds when its owner is passed on.
    d->hosts = &mesh->hosts_;
    // Gives each device a fixed, recognisable hex id: i = 0 makes "a1a1a1a1" and i = 1 makes
    // "b2b2b2b2".
    d->id = fmt::format("{0:x}{1}{0:x}{1}{0:x}{1}{0:x}{1}", 0xa + i, i + 1);
    d->name = fmt::format("desk {}", static_cast<char>('A' + i));
    d->program_path = options.program;
    d->fresh = i == options.fresh;
    if (i == options.driven || options.all_driven || d->fresh) d->driver_script = options.driver_script;
    if (options.prepare_host && !options.prepare_host(mesh->hosts_, d->host))
      return *why = d->name + ": its host could not be prepared", nullptr;
    // These must exist before the fixtures and the program use them; the runtime folder is also
    // restricted to its owner, as the XDG base directory rules demand.
    for (const char* sub : {"run", "home"}) fs::create_directories(d->tmp / sub);
    ::chmod((d->tmp / "run").c_str(), 0700);
    d->x = XvfbFixture::start(why, mesh->hosts_.inside(d->host, {}));
    if (!d->x) return nullptr;
    if (i == options.wayland) {
      // Its socket is a path, which the device's namespace reaches like any other.
      d->sway = SwayFixture::start(why);
      if (!d->sway) return *why = d->name + ": " + *why, nullptr;
    }
    d->keyring = SecretServiceFixture::start("test-pw", why);
    if (!d->keyring) return nullptr;
    d->avahi = NetnsAvahi::start(mesh->hosts_, d->host, d->tmp.path());
    if (!d->avahi) {
      // What the daemon and its bus said (they write where NetnsAvahi puts them, under the device's folder).
      std::string said;
      const fs::path base = d->tmp / ("avahi" + std::to_string(d->host));
      for (const char* name : {"bus.err", "avahi.err"})
        if (fs::exists(base / name)) said += std::string("-- ") + name + "\n" + read_file(base / name);
      return *why = d->name + ": avahi-daemon did not start in its namespace\n" + said, nullptr;
    }
    if (!d->fresh) {
      // The identity is made in the device's keyring before its program ever runs, because the
      // vault has to list every member's public key. A fresh device keeps `pub` empty, and
      // publish_vault() relies on skipping it.
      d->pub = mint_device_identity(d->keyring->bus_address(), d->tmp / "probe");
      if (!d->pub) return *why = d->name + ": no device identity", nullptr;
    }
    mesh->devices_.push_back(std::move(d));
  }
  // Needs the public keys of all members, so it follows the whole loop, and it precedes the
  // launches so that each program finds its vault and settings in place.
  if (!mesh->publish_vault(options, why)) return nullptr;
  // One after the other, as a user sets devices up.
  for (auto& d : mesh->devices_) {
    if (!d->start()) return *why = d->name + ": the program did not start\n" + mesh->state() + mesh->logs(), nullptr;
    if (d->fresh) continue;  // on its set-up pane
    // Either outcome ends the wait, so an engine that reports a failure does not cost the full 60
    // s; the next line then tells which one it was.
    wait_until([&] { return d->log_has(" engine started at launch\n") || d->log_has("engine start:"); }, 60s);
    if (!d->log_has(" engine started at launch\n")) return *why = d->name + ": no engine\n" + d->log_text(), nullptr;
    // The loop dates the clipboard it finds from its own start: a clip that arrives before then is
    // older than that clipboard and stays in the history, so a test copies only once it runs.
    const std::string loop = "sync loop started, device " + d->id;
    if (!wait_until([&] { return d->log_has(loop); }, 60s))
      return *why = d->name + ": no sync loop\n" + d->log_text(), nullptr;
  }
  // Checked only after every program is up, since the first device cannot have met peers that were
  // started after it.
  for (auto& d : mesh->devices_)
    if (!d->fresh && !mesh->reached_all(*d, options.manual_peers))
      return *why = d->name + " did not reach every peer\n" + mesh->state() + mesh->logs(), nullptr;
  return mesh;
}

// What each device's namespace holds when a start fails: whether its program runs, what listens
// there, and where the program's threads wait (a crash, a lost listener and a hang look alike in
// the logs).
std::string LanNsMesh::state() const {
  // Every step here is best effort: a program that is not running, or a machine without gdb, just
  // leaves a shorter report.
  std::string out;
  for (const auto& d : devices_) {
    const auto pid = d->program_pid();
    out += "---- " + d->name + ": program " + (pid ? "running as " + std::to_string(*pid) : "not running") + "\n";
    out += run_program(hosts_.inside(d->host, {"ss", "-ltnH"}), {}, 10s).out;
    // gdb runs outside the namespace, since only the network is separate there. In batch mode it
    // detaches when done, so the inspected program carries on.
    if (pid && find_program("gdb"))
      out += run_program({"gdb", "-p", std::to_string(*pid), "-batch", "-nx", "-ex", "thread apply all bt 8"}, {}, 60s)
                 .out;
  }
  return out;
}

// One vault with every device as a member, a copy in each device's own folder, its key in each
// keyring, and settings for "lan_only" that trust the others and name their addresses.
bool LanNsMesh::publish_vault(const LanNsMeshOptions& options, std::string* why) {
  // The vault is created with the first device's public key, which a fresh device does not have.
  if (devices_[0]->fresh) return *why = "the first device makes the vault: it cannot be the fresh one", false;
  auto created = vault::vault_create_v3(*devices_[0]->pub, devices_[0]->name, system_clock());
  if (!created) return *why = created.error().to_string(), false;
  // All members are added to the vault in memory before any copy is written, so every device
  // starts from the same list.
  for (std::size_t i = 1; i < devices_.size(); ++i)
    if (devices_[i]->fresh)
      continue;
    else if (auto st =
                 vault::vault_upsert_trusted_device(created->vault, created->key, *devices_[i]->pub, devices_[i]->name);
             !st)
      return *why = st.error().to_string(), false;
  vault_key_ = created->key;
  const bool shared = !options.shared_folder.empty();
  for (auto& d : devices_) {
    // Only the id is stored for this device: it gets no vault and no key, but will start under the
    // id that the members' settings list.
    if (d->fresh && options.fresh_listed_without_key) {
      auto folders = platform::make_memory_known_folders(
          {.home = d->tmp / "home", .config = d->config_dir(), .data = d->data_dir()});
      auto settings = desktop::settings::SettingsStore::open(*folders);
      if (!settings) return *why = settings.error().to_string(), false;
      auto kept = (*settings)->change([&](desktop::settings::AppConfig& c) { c.device_id = d->id; });
      if (!kept) return *why = kept.error().to_string(), false;
    }
    if (d->fresh) continue;
    const fs::path root = shared ? options.shared_folder : d->own_folder;
    fs::create_directories(root);
    auto folder = vault::sync_folder_open(root);
    if (!folder) return *why = folder.error().to_string(), false;
    // The write refuses to replace an existing file. In a shared folder the first member writes
    // the vault and the later ones fail here, which is accepted as long as vault.json exists; with
    // separate folders any failure ends the set-up.
    if (auto st = vault::vault_write_create_only_local(*folder, created->vault);
        !st && !(shared && fs::exists(root / "vault.json")))
      return *why = st.error().to_string(), false;
    // The callback reports through its optional: any string means that the key was stored, and
    // nullopt that it was not.
    const auto stored = with_device_keys(
        d->keyring->bus_address(), d->tmp / "probe",
        [&](platform::CredentialStore&, desktop::keyguard::DeviceKeys& keys) -> std::optional<std::string> {
          if (!keys.store_vault_key(created->key).ok()) return std::nullopt;
          return std::string();
        });
    if (!stored) return *why = d->name + ": the keyring did not take the vault key", false;
    auto folders = platform::make_memory_known_folders(
        {.home = d->tmp / "home", .config = d->config_dir(), .data = d->data_dir()});
    auto settings = desktop::settings::SettingsStore::open(*folders);
    if (!settings) return *why = settings.error().to_string(), false;
    auto changed = (*settings)->change([&](desktop::settings::AppConfig& c) {
      c.device_name = d->name;
      c.device_id = d->id;
      c.delete_everywhere = true;
      c.lan_enabled = true;
      c.sync_mode = shared ? "folder" : "lan_only";
      c.sync_root = root;
      // All devices can listen on the same port because each has a network namespace of its own.
      c.lan_port = options.port;
      c.manual_peers.clear();
      c.trusted_devices.clear();
      for (const auto& other : devices_) {
        // The fresh device is listed by id and name with no key. The next line then skips it, so
        // it gets neither a manual address nor a second entry.
        if (other != d && other->fresh && options.fresh_listed_without_key)
          c.trusted_devices.push_back({other->id, other->name, std::nullopt});
        if (other == d || other->fresh) continue;
        if (options.manual_peers)
          c.manual_peers.push_back(hosts_.address(other->host) + ":" + std::to_string(options.port));
        // `pub` is set for every device that gets this far, as fresh ones were skipped above.
        c.trusted_devices.push_back(
            {other->id, other->name, base64_encode(ByteView(other->pub->data(), other->pub->size()))});
      }
    });
    if (!changed) return *why = changed.error().to_string(), false;
  }
  return true;
}

// Reads the whole log, so a peer seen once counts from then on, even if the link has since
// dropped. Fresh devices are not expected, and a mesh with no other member passes at once.
bool LanNsMesh::reached_all(const LanNsDevice& d, bool manual_peers) const {
  return wait_until(
      [&] {
        for (const auto& other : devices_) {
          if (other.get() == &d || other->fresh) continue;
          // The manual and the multicast route log different lines, so with manual peers on,
          // discovery alone does not satisfy the check.
          const std::string seen =
              manual_peers ? "lan: manual peer " + other->id + " (" : "lan: discovered peer " + other->id;
          if (!d.log_has(seen)) return false;
        }
        return true;
      },
      30s);
}

std::string LanNsMesh::logs() const {
  std::string out;
  for (const auto& d : devices_) {
    out += "---- " + d->name + "\n" + d->log_text();
    if (fs::exists(d->driver_dir() / "driver.err"))
      out += "-- driver.err\n" + read_file(d->driver_dir() / "driver.err");
    // Shown only when something was written, so a quiet program adds no empty section.
    if (fs::exists(d->tmp / "program.err") && fs::file_size(d->tmp / "program.err") > 0)
      out += "-- program.err\n" + read_file(d->tmp / "program.err");
  }
  return out;
}

bool LanNsMesh::stop_all() {
  bool clean = true;
  for (auto& d : devices_) {
    d->clip_owner.reset();
    // stop() stands on the left so that it runs for every device; with `clean` first, one failure
    // would leave the remaining programs running.
    clean = d->stop() && clean;
  }
  return clean;
}

// Runs before the members are destroyed, so the namespaces, displays and keyrings still exist
// while the programs quit. After an explicit stop_all() the devices have nothing left to stop.
LanNsMesh::~LanNsMesh() { (void)stop_all(); }

}  // namespace kst::test
