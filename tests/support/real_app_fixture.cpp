/*
 * Brings up a private desktop in order of need: the keyring, the device's files, the X display,
 * two held ports, the program, then the driver that attaches to it. Page helpers turn into JSON
 * requests that pass through session_call and call to the driver's port, and failed requests come
 * back as false, empty or nothing. Waiting helpers repeat such requests until they succeed or time
 * runs out. The destructor takes the parts down in an order that keeps each one's supports alive,
 * also after a start that stopped halfway.
 */
#include "tests/support/real_app_fixture.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/base/encoding.hpp"
#include "core/json/write.hpp"
#include "desktop/settings/settings_store.hpp"
#include "platform/memory/known_folders_memory.hpp"
#include "tests/support/command.hpp"
#include "tests/support/listen_port.hpp"
#include "tests/support/prepared_device.hpp"
#include "tests/support/process_stats.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/webdriver_client.hpp"

namespace kst::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The W3C WebDriver standard returns an element as an object that holds its id under this key.
constexpr std::string_view kRealAppElementKey = "element-6066-11e4-a52e-4f735466cecf";

// A value as text: a string as it is, anything else as its JSON text.
std::string real_app_text(const std::optional<json::Value>& v) {
  // A failed call reads as empty text, so a comparison with "true" is simply false. A script may
  // return the boolean true or the string "true": both read alike here.
  if (!v) return {};
  if (const std::string* s = v->if_string()) return *s;
  return json::write(*v);
}

std::string real_app_body(json::Object o) { return json::write(json::Value(std::move(o))); }

}  // namespace

std::optional<std::string> RealApp::missing_tools() {
  // Reports the first missing tool in this order, not all of them.
  for (const char* tool : {"Xvfb", "WebKitWebDriver", "xclip", "xdotool", "dbus-daemon", "gnome-keyring-daemon"})
    if (!find_program(tool)) return std::string(tool) + " is not installed";
  return std::nullopt;
}

fs::path RealApp::data_dir() const { return tmp_ / "data" / "kestralon"; }
fs::path RealApp::config_dir() const { return tmp_ / "config" / "kestralon"; }
// real_app_prepared_with builds this same path from its home.tmp, so the two must change together.
fs::path RealApp::sync_folder() const { return tmp_ / "shared" / "Kestralon"; }
const std::string& RealApp::display() const { return display_->display(); }

std::string RealApp::log_text() const {
  const fs::path log = data_dir() / "logs" / "kestralon.log";
  return fs::exists(log) ? read_file(log) : std::string();
}
const std::vector<std::string>& RealApp::env() const { return env_; }
// Keeps what follows the last slash: "/session/ab12" gives "ab12". Without a session rfind gives
// npos, adding 1 wraps to 0, and the result is empty.
std::string RealApp::session_id() const { return session_.substr(session_.rfind('/') + 1); }
std::string RealApp::driver_log() const {
  std::string out;
  // A start can fail before either process has made its file, so a missing one is passed over.
  for (const char* name : {"program.err", "driver.err"})
    if (fs::exists(tmp_ / name)) out += read_file(tmp_ / name);
  return out;
}

// This device's identity and the vault key in the private Secret Service, a version 3 vault with
// this device as its member in the sync folder, and settings that point there.
bool RealApp::prepare_device(std::string* why) {
  // The preparation runs in the test's own process, so this process too must be pointed at the
  // private keyring's bus, or the keys would go to another session's keyring.
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", keyring_->bus_address());
  *why = prepare_synced_device(sync_folder(), tmp_ / "home", config_dir(), data_dir());
  return why->empty();
}

std::unique_ptr<RealApp> RealApp::start(const RealAppOptions& options, std::string* why) {
  // The constructor is private, which rules out make_unique. From here on each early return
  // destroys the app, and its destructor stops whatever has been started.
  std::unique_ptr<RealApp> app(new RealApp());
  for (const char* d : {"home", "run", "config", "data", "state", "cache"}) fs::create_directories(app->tmp_ / d);
  ::chmod((app->tmp_ / "run").c_str(), 0700);
  // The keyring comes first because preparing a device stores keys in it and needs its bus
  // address.
  app->keyring_ = SecretServiceFixture::start("test-pw", why);
  if (!app->keyring_) return nullptr;
  // A prepare function wins over prepared_device, which is then not looked at. With neither, the
  // program starts as a fresh device.
  if (options.prepare) {
    const RealAppHome home{app->tmp_.path(), app->tmp_ / "home", app->config_dir(), app->data_dir(),
                           app->keyring_->bus_address()};
    if (!options.prepare(home, why)) return nullptr;
  } else if (options.prepared_device && !app->prepare_device(why)) {
    return nullptr;
  }
  app->display_ = XvfbFixture::start(why);
  if (!app->display_) return nullptr;

  // Both ports are held for this app: the driver's, and the one the program's inspector serves the
  // driver on. A port the system hands out, free a moment ago, could be given to another test's
  // program before this one binds it, and each driver would then reach the other's program.
  app->driver_port_ = reserve_listen_port();
  app->inspector_port_ = reserve_listen_port({app->driver_port_.port()});
  // Port 0 means that none could be held. The comma form stores the reason and then returns
  // nullptr, as the failures below do too.
  if (app->driver_port_.port() == 0 || app->inspector_port_.port() == 0)
    return *why = "no free ports for WebKitWebDriver", nullptr;
  app->port_ = app->driver_port_.port();
  const fs::path& t = app->tmp_.path();
  // WebKit takes prefers-color-scheme from the GTK theme's variant.
  const std::optional<std::string> theme =
      options.prefer_dark ? std::optional<std::string>("Adwaita:dark") : std::nullopt;
  EnvChanges home = private_home_env(t, app->display());
  if (options.folder_chooser_types_paths) {
    // GLib's keyfile backend reads this path under the config folder, and only when
    // GSETTINGS_BACKEND names it, so the file and that variable depend on the same option.
    fs::create_directories(t / "config" / "glib-2.0" / "settings");
    write_file(t / "config" / "glib-2.0" / "settings" / "keyfile",
               "[org/gtk/settings/file-chooser]\nstartup-mode='cwd'\n");
  }
  // insert leaves a name alone that private_home_env has already set, unlike insert_or_assign
  // further down. An entry without a value removes the variable, so a passphrase or theme in the
  // tester's own environment does not reach the program.
  home.insert({{"GTK_THEME", theme},
               {"DBUS_SESSION_BUS_ADDRESS", app->keyring_->bus_address()},
               {"GSETTINGS_BACKEND", options.folder_chooser_types_paths ? "keyfile" : "memory"},
               {"KESTRALON_PASSPHRASE", std::nullopt},
               {"XDG_CACHE_HOME", (t / "cache").string()}});
  if (!options.wayland_display.empty()) {
    // These two go together: with a Wayland socket in sight GTK could open its windows there,
    // where the X tools and the screenshots of this display would not find them.
    home.insert_or_assign("WAYLAND_DISPLAY", options.wayland_display);
    home.insert_or_assign("GDK_BACKEND", "x11");
  }
  // Applied after the harness's own values so that the test's win, and before env_ is taken so
  // that programs started beside this one see them too.
  for (const auto& [name, value] : options.env) home.insert_or_assign(name, value);
  // Taken before the inspector variables are added: a second launch that uses env() must not ask
  // for the inspector port this program already holds.
  app->env_ = environment_with(home);
  // The program is started here, as the driver would start it (its inspector on the held port, the
  // overlay scroll bars the driver asks for), and the driver is pointed at it.
  const std::string inspector = "127.0.0.1:" + std::to_string(app->inspector_port_.port());
  // Set after the test's own variables, so options.env cannot move the inspector away from the
  // port the driver is sent to.
  home.insert_or_assign("WEBKIT_INSPECTOR_SERVER", inspector);
  home.insert_or_assign("GTK_OVERLAY_SCROLLING", "1");
  app->program_ = ChildProcess::start(
      {{options.program.string(), "--automation"}, environment_with(home), t / "program.out", t / "program.err", {}});
  if (!app->program_) return *why = "the program cannot be started", nullptr;
  const bool serving = wait_until(
      [&] {
        // Ending the wait here saves the full minute after a crash; the running() test below then
        // tells this case from a listening program.
        if (app->program_->wait_for(0ms)) return true;  // it ended: nothing will listen
        // The window process the program started listens for the driver.
        const auto tree = process_tree(app->program_->pid());
        // The whole tree is searched, since the listener may be a child of the process started
        // here.
        return std::any_of(tree.begin(), tree.end(),
                           [&](pid_t pid) { return process_listens_on(pid, app->inspector_port_.port()); });
      },
      60s);
  if (!serving || !app->program_->running())
    return *why = "the program's inspector does not listen on " + inspector + ": " + app->driver_log(), nullptr;
  // Started only now, because the inspector it is to attach to has to be listening already.
  app->driver_ =
      ChildProcess::start({{"WebKitWebDriver", "--port=" + std::to_string(app->port_), "--target=" + inspector},
                           app->env_,
                           t / "driver.out",
                           t / "driver.err",
                           {}});
  if (!app->driver_) return *why = "WebKitWebDriver cannot be started", nullptr;
  // The driver needs a moment to open its port; a refused or failed call just means another try.
  if (!wait_until([&] { return app->call("GET", "/status").status == 200; }, 20s))
    return *why = "WebKitWebDriver did not answer: " + app->driver_log(), nullptr;
  app->session_ = webdriver_new_session(app->port_, why);
  // Appends, where the others assign: webdriver_new_session has been given why for its own reason,
  // and the log follows it.
  if (app->session_.empty()) return *why += ": " + app->driver_log(), nullptr;
  // A session can exist before the page has rendered, so this element stands for a loaded main
  // page.
  if (app->find("h1 #ver", 30s).empty()) return *why = "the main page did not load: " + app->driver_log(), nullptr;
  return app;
}

// The session is closed while the driver can still answer, and the driver stops before the program
// it is attached to. The xclip owners need the X server and the program uses the keyring's bus, so
// display and keyring go last. Each step copes with a part that was never started. The scratch
// folder is the first member and so is destroyed last, after the processes that write into it.
RealApp::~RealApp() {
  if (!session_.empty()) (void)call("DELETE", session_);
  if (driver_) driver_->stop();
  if (program_) program_->stop();
  clip_owners_.clear();
  display_.reset();
  keyring_.reset();
}

WebDriverReply RealApp::call(const std::string& method, const std::string& path, const std::string& body) {
  return webdriver_call(port_, method, path, body);
}

WebDriverReply RealApp::session_call(const std::string& method, const std::string& path, const std::string& body) {
  // session_ is itself a path, so an empty path addresses the session and "/url" a command within
  // it.
  return call(method, session_ + path, body);
}

std::vector<std::string> RealApp::x_env() const { return display_->env(); }

bool RealApp::copy_text(const std::string& text) {
  // -quiet keeps xclip in the foreground, so it is our child until another owner replaces it.
  auto owner = ChildProcess::start({{"xclip", "-quiet", "-selection", "clipboard", "-i"}, x_env(), {}, {}, text});
  if (!owner) return false;
  // An X selection lives in its owner, so the process must be kept for the text to stay readable.
  // Owners that a later copy has replaced remain in the list until the destructor clears it.
  clip_owners_.push_back(std::move(*owner));
  // The start of xclip does not yet mean that it owns the clipboard, so success is the text read
  // back unchanged.
  return wait_until([&] { return clipboard_text() == text; }, 5s);
}

std::optional<std::string> RealApp::clipboard_text() {
  auto r = run_program({"xclip", "-selection", "clipboard", "-o"}, x_env(), 5s);
  // xclip fails when nobody owns the clipboard, so nothing differs from an owned but empty text.
  if (r.exit_code != 0) return std::nullopt;
  return r.out;
}

bool RealApp::press_keys_until(const std::string& keys, const std::function<bool()>& done) {
  // The full name is needed: the member hides the free function, and an unqualified call would
  // look only at the member.
  return kst::test::press_keys_until(x_env(), keys, done);
}

bool RealApp::window_visible(const std::string& title) {
  // xdotool takes a regular expression. The anchors keep "Kestralon" from matching "Kestralon
  // Settings", but special characters in the title keep their regex meaning.
  return run_program({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, x_env(), 5s).exit_code == 0;
}

std::optional<json::Value> RealApp::execute(const std::string& script) {
  // The standard requires args even when there are none. A script that throws answers with an
  // error status, which becomes nothing.
  const WebDriverReply r = session_call(
      "POST", "/execute/sync", real_app_body({{"script", json::Value(script)}, {"args", json::Value(json::Array{})}}));
  if (r.status != 200) return std::nullopt;
  return r.value;
}

std::string RealApp::execute_text(const std::string& script) { return real_app_text(execute(script)); }

std::optional<json::Value> RealApp::execute_async(const std::string& script) {
  // The driver adds its callback as the last argument, so with empty args it is arguments[0]. A
  // script that never calls it ends in the driver's script timeout, and so in nothing.
  const WebDriverReply r = session_call(
      "POST", "/execute/async", real_app_body({{"script", json::Value(script)}, {"args", json::Value(json::Array{})}}));
  if (r.status != 200) return std::nullopt;
  return r.value;
}

std::string RealApp::execute_async_text(const std::string& script) { return real_app_text(execute_async(script)); }

bool RealApp::go(const std::string& url) {
  return session_call("POST", "/url", real_app_body({{"url", json::Value(url)}})).status == 200;
}

bool RealApp::wait_script(const std::string& script, std::chrono::milliseconds timeout) {
  return wait_until(
      [&] {
        const auto v = execute(script);
        // Only a JSON boolean counts: the string "true" or the number 1 keeps the wait going, as
        // does a script that fails while the page is still loading.
        const bool* b = v ? v->if_bool() : nullptr;
        return b && *b;
      },
      timeout);
}

std::string RealApp::find(const std::string& css, std::chrono::milliseconds timeout) {
  std::string id;
  wait_until(
      [&] {
        const WebDriverReply r = session_call(
            "POST", "/element", real_app_body({{"using", json::Value("css selector")}, {"value", json::Value(css)}}));
        const json::Value* e = r.status == 200 && r.value ? r.value->find(kRealAppElementKey) : nullptr;
        // Set on each pass, so an id is returned only from the pass that found it and a timeout
        // leaves it empty.
        id = e && e->if_string() ? *e->if_string() : std::string();
        return !id.empty();
      },
      timeout);
  return id;
}

// Looks once, without waiting. A failed call and a selector that matches nothing both give an
// empty list.
std::vector<std::string> RealApp::find_all(const std::string& css) {
  std::vector<std::string> out;
  const WebDriverReply r = session_call(
      "POST", "/elements", real_app_body({{"using", json::Value("css selector")}, {"value", json::Value(css)}}));
  if (const json::Array* list = r.value ? r.value->if_array() : nullptr)
    for (const json::Value& e : *list)
      if (const json::Value* id = e.find(kRealAppElementKey); id && id->if_string()) out.push_back(*id->if_string());
  return out;
}

bool RealApp::click(const std::string& element) {
  // WebDriver wants a JSON object as the body of a POST, even for a command without parameters.
  return session_call("POST", "/element/" + element + "/click", "{}").status == 200;
}

bool RealApp::click_css(const std::string& css, std::chrono::milliseconds timeout) {
  return wait_until(
      [&] {
        // The zero timeout leaves the waiting to the outer loop, so each pass gets a fresh id. An
        // id kept from an earlier pass could name an element the page has since replaced.
        const std::string e = find(css, std::chrono::milliseconds(0));
        return !e.empty() && click(e);
      },
      timeout);
}

bool RealApp::open_tab(const std::string& name, std::chrono::milliseconds timeout) {
  // A tab that has just come or gone moves the others on the next frame, so a click aimed at a
  // button can land where another now is: each pass looks again where the button is and ends
  // only once the tab is the active one.
  const std::string button = "document.getElementById('navtab-" + name + "')";
  const std::string active =
      "return String(!!" + button + " && " + button + ".getAttribute('aria-selected') === 'true')";
  // A button that is not displayed has no client rectangles and gives "false", which leads to the
  // menu. A button not in the page yet gives "missing", for which nothing is clicked and the next
  // pass looks again.
  const std::string shown = "const b = " + button + "; return b ? String(b.getClientRects().length > 0) : 'missing'";
  const std::string item = "#nav-more-menu [data-tab='" + name + "']";
  return wait_until(
      [&] {
        // Checked before any click, so a tab that is already active is left alone.
        if (execute_text(active) == "true") return true;
        const std::string where = execute_text(shown);
        if (where == "true") {
          (void)click_css("#navtab-" + name, std::chrono::milliseconds(0));
        } else if (where == "false") {
          // The menu's button is clicked only while the menu is hidden, so a retry that finds it
          // open goes straight to the item.
          if (execute_text("return String(document.getElementById('nav-more-menu').hidden)") == "true")
            (void)click_css("#nav-more", std::chrono::milliseconds(0));
          (void)click_css(item, std::chrono::milliseconds(0));
        }
        // Gives a click 300 ms to take effect before the outer loop tries again, so one that
        // missed costs little of the timeout.
        return wait_until([&] { return execute_text(active) == "true"; }, std::chrono::milliseconds(300));
      },
      timeout);
}

bool RealApp::send_keys(const std::string& element, std::string_view keys) {
  return session_call("POST", "/element/" + element + "/value", real_app_body({{"text", json::Value(keys)}})).status ==
         200;
}

std::string RealApp::text(const std::string& element) {
  return webdriver_text(session_call("GET", "/element/" + element + "/text").value);
}

std::vector<std::string> RealApp::window_handles() {
  std::vector<std::string> out;
  const WebDriverReply r = session_call("GET", "/window/handles");
  if (const json::Array* list = r.value ? r.value->if_array() : nullptr)
    for (const json::Value& h : *list)
      if (const std::string* s = h.if_string()) out.push_back(*s);
  return out;
}

std::string RealApp::current_window() { return webdriver_text(session_call("GET", "/window").value); }

bool RealApp::switch_window(const std::string& handle) {
  return session_call("POST", "/window", real_app_body({{"handle", json::Value(handle)}})).status == 200;
}

bool RealApp::switch_to_page(const std::string& path, std::chrono::milliseconds timeout) {
  return wait_until(
      [&] {
        // The handles are listed afresh on each pass, because the wanted window may still be
        // opening. Looking at a page means switching to it, so after a timeout the session may be
        // left on another window than before. The path is compared exactly, and location.pathname
        // leaves out the query.
        for (const std::string& h : window_handles())
          if (switch_window(h) && execute_text("return location.pathname") == path) return true;
        return false;
      },
      timeout);
}

// Reading the prompt's text fails when none is open, and leaves an open one in place.
bool RealApp::alert_open() { return session_call("GET", "/alert/text").status == 200; }

bool RealApp::screenshot(const fs::path& png) {
  // Two animation frames: what the DOM holds now has been painted.
  (void)execute_async(
      "const done = arguments[arguments.length - 1];"
      "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
  const WebDriverReply r = session_call("GET", "/screenshot");
  auto bytes = base64_decode(webdriver_text(r.value));
  // Checked before any folder or file is touched, so a failed screenshot leaves an earlier PNG as
  // it was.
  if (r.status != 200 || !bytes || bytes->empty()) return false;
  fs::create_directories(png.parent_path());
  write_file(png, std::string(bytes->begin(), bytes->end()));
  return true;
}

std::function<bool(const RealAppHome& home, std::string* why)> real_app_prepared_with(
    std::function<void(desktop::settings::AppConfig&)> edit) {
  // The function owns its copy of edit, so it can outlive the caller's and prepare more than one
  // app.
  return [edit = std::move(edit)](const RealAppHome& home, std::string* why) {
    // Must come before the preparation, which stores this device's keys over the bus named here.
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", home.keyring_bus);
    *why = prepare_synced_device(home.tmp / "shared" / "Kestralon", home.home, home.config_dir, home.data_dir);
    if (!why->empty()) return false;
    // Gives the store the same folders as the app, so the change lands in the settings the program
    // reads at launch. It is opened after the device is prepared, so edit works on those settings
    // and not on blank ones.
    auto folders =
        platform::make_memory_known_folders({.home = home.home, .config = home.config_dir, .data = home.data_dir});
    auto settings = desktop::settings::SettingsStore::open(*folders);
    if (!settings.ok()) return *why = settings.error().to_string(), false;
    auto changed = (*settings)->change(edit);
    if (!changed.ok()) return *why = changed.error().to_string(), false;
    return true;
  };
}

}  // namespace kst::test
