// The real GTK folder chooser on a private X server, answered and cancelled with xdotool while a
// worker waits for it, as a command's worker does.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#define KST_DIALOG_TEST_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KST_DIALOG_TEST_LSAN 1
#endif
#endif
#ifdef KST_DIALOG_TEST_LSAN
#include <sanitizer/lsan_interface.h>
#endif

#include "platform/dialogs.hpp"
#include "platform/platform_error.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/command.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/xvfb_fixture.hpp"

namespace kst::platform {
namespace {

using namespace std::chrono_literals;
constexpr const char* kDialogTestProgram = "kst-dialog-test";

// One X server and one GTK thread for the whole process (GTK opens its display once).
class GtkOnXvfb {
 public:
  static GtkOnXvfb& get() {
    static GtkOnXvfb instance;
    return instance;
  }
  bool ready() const { return ready_; }
  const std::string& why() const { return why_; }
  const std::string& display() const { return x_->display(); }
  std::vector<std::string> env() const { return x_->env(); }

  ~GtkOnXvfb() {
    if (thread_.joinable()) {
      g_main_context_invoke(
          nullptr,
          [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_);
      thread_.join();
      g_main_loop_unref(loop_);
    }
  }

 private:
  GtkOnXvfb() {
    if (!test::find_program("xdotool")) {
      why_ = "xdotool is not installed";
      return;
    }
    x_ = test::XvfbFixture::start(&why_);
    if (!x_) return;
    // No session bus (a launched one would outlive the test), no accessibility bridge, no
    // portal: the chooser is GTK's own dialog in this process.
    ::setenv("DISPLAY", x_->display().c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("GTK_USE_PORTAL", "0", 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::setenv("GIO_USE_VFS", "local", 1);
    loop_ = g_main_loop_new(nullptr, FALSE);
    std::promise<bool> started;
    auto started_future = started.get_future();
    thread_ = std::thread([this, &started] {
#ifdef KST_DIALOG_TEST_LSAN
      // GTK and fontconfig keep (and now and then drop) small allocations of their own on this
      // thread; what the dialogs' callers allocate on their workers is still checked.
      __lsan_disable();
#endif
      g_main_context_acquire(g_main_context_default());
      g_set_prgname(kDialogTestProgram);
      // GTK's own defaults, recent files on: the chooser itself must open in a real folder.
      const bool ok = gtk_init_check(nullptr, nullptr);
      started.set_value(ok);
      if (ok) g_main_loop_run(loop_);
      g_main_context_release(g_main_context_default());
    });
    ready_ = started_future.get();
    if (!ready_) why_ = "GTK cannot open the display";
  }

  std::unique_ptr<test::XvfbFixture> x_;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  bool ready_ = false;
  std::string why_;
};

// A pick running on a worker of its own, as a command's worker runs it. The worker is detached, so
// a dialog that never answers fails the test instead of hanging it.
class PendingPick {
 public:
  explicit PendingPick(std::shared_ptr<Dialogs> dialogs, std::optional<SaveDialogRequest> save = std::nullopt,
                       FolderDialogRequest folder = {}) {
    auto answer = std::make_shared<std::promise<Result<std::optional<DialogEntry>>>>();
    future_ = answer->get_future();
    std::thread([dialogs, answer, save, folder] {
      answer->set_value(save ? dialogs->save_file(*save) : dialogs->pick_folder(folder));
    }).detach();
  }
  bool answered_within(std::chrono::milliseconds t) { return future_.wait_for(t) == std::future_status::ready; }
  Result<std::optional<DialogEntry>> get() { return future_.get(); }

 private:
  std::future<Result<std::optional<DialogEntry>>> future_;
};

class GtkFolderChooser : public ::testing::Test {
 protected:
  void SetUp() override {
    GtkOnXvfb& g = GtkOnXvfb::get();
    if (!g.ready()) GTEST_SKIP() << "no GTK on an X server: " << g.why();
    dialogs_ = make_gtk_dialogs(gtk_default_context_poster());
  }

  test::RunResult xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return test::run_program(args, GtkOnXvfb::get().env(), 30s);
  }

  std::string visible_chooser() {
    auto r = xdotool({"search", "--onlyvisible", "--classname", kDialogTestProgram});
    if (r.exit_code != 0) return {};
    return r.out.substr(0, r.out.find('\n'));
  }

  // Waits for the chooser's window and gives it the keyboard (there is no window manager). A
  // window found as it goes (an earlier chooser still unmapping) is looked for again.
  bool focus_chooser() {
    return test::wait_until(
        [&] {
          const std::string id = visible_chooser();
          return !id.empty() && xdotool({"windowfocus", "--sync", id}).exit_code == 0 &&
                 xdotool({"mousemove", "--window", id, "40", "40"}).exit_code == 0;
        },
        30s);
  }

  // Presses `key` until the pick answers (a key that lands while the chooser is still settling
  // is lost, not harmful); false after 30 s.
  bool press_until_answered(PendingPick& pick, const std::string& key) {
    return test::wait_until(
        [&] {
          if (pick.answered_within(0ms)) return true;
          (void)xdotool({"key", key});
          return pick.answered_within(2s);
        },
        30s);
  }

  std::shared_ptr<Dialogs> dialogs_;
};

TEST_F(GtkFolderChooser, AFolderTypedIntoTheChooserIsTheAnswer) {
  test::TempDir tmp;
  const auto chosen = tmp / "chosen folder";
  std::filesystem::create_directories(chosen);
  PendingPick pick(dialogs_);
  ASSERT_TRUE(focus_chooser()) << "the chooser did not appear within 30 s";
  // The location field takes a typed path; Enter there chooses the folder it names.
  ASSERT_EQ(xdotool({"key", "--clearmodifiers", "ctrl+l"}).exit_code, 0);
  ASSERT_EQ(xdotool({"type", "--delay", "15", chosen.string()}).exit_code, 0);
  if (!press_until_answered(pick, "Return")) {
    (void)press_until_answered(pick, "Escape");
    FAIL() << "the chooser did not answer";
  }
  auto r = pick.get();
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_TRUE(r.value().has_value());
  EXPECT_EQ(dialog_entry_local_path(*r.value()).value(), chosen);
  EXPECT_TRUE(test::wait_until([&] { return visible_chooser().empty(); }, 30s));
}

TEST_F(GtkFolderChooser, EscapeCancelsTheChooser) {
  PendingPick pick(dialogs_);
  ASSERT_TRUE(focus_chooser()) << "the chooser did not appear within 30 s";
  ASSERT_TRUE(press_until_answered(pick, "Escape")) << "the chooser did not answer";
  auto r = pick.get();
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_FALSE(r.value().has_value());
  // The window goes with the answer.
  EXPECT_TRUE(test::wait_until([&] { return visible_chooser().empty(); }, 30s));
}

TEST_F(GtkFolderChooser, TheSaveDialogOffersTheGivenNameInTheGivenFolder) {
  test::TempDir tmp;
  PendingPick pick(dialogs_, SaveDialogRequest{"Kestralon-support-report.txt", tmp.path()});
  ASSERT_TRUE(focus_chooser()) << "the save dialog did not appear within 30 s";
  if (!press_until_answered(pick, "Return")) {
    (void)press_until_answered(pick, "Escape");
    FAIL() << "the save dialog did not answer";
  }
  auto r = pick.get();
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_TRUE(r.value().has_value());
  EXPECT_EQ(dialog_entry_local_path(*r.value()).value(), tmp / "Kestralon-support-report.txt");
  EXPECT_TRUE(test::wait_until([&] { return visible_chooser().empty(); }, 30s));
}

// The window the chooser serves, shown by another part of the program (the window process): a
// window of this process here, found as the program finds its main window, by class and title.
TEST_F(GtkFolderChooser, TheChooserIsTitledForItsActionOverItsWindowAndOpensInItsFolder) {
  test::TempDir tmp;
  const auto start = tmp / "start here";
  std::filesystem::create_directories(start);
  auto made = std::make_shared<std::promise<std::pair<GtkWidget*, std::string>>>();
  auto made_future = made->get_future();
  ASSERT_TRUE(gtk_default_context_poster()([made] {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Dialog host");
    gtk_window_set_default_size(GTK_WINDOW(window), 300, 200);
    gtk_widget_show(window);
    made->set_value({window, gdk_get_program_class()});  // the class GDK gives its windows
  }));
  ASSERT_EQ(made_future.wait_for(30s), std::future_status::ready);
  const auto [host_window, host_class] = made_future.get();
  unsigned long host = 0;
  ASSERT_TRUE(test::wait_until(
      [&] {
        auto r = xdotool({"search", "--onlyvisible", "--name", "^Dialog host$"});
        host = r.exit_code == 0 ? std::strtoul(r.out.c_str(), nullptr, 10) : 0;
        return host != 0;
      },
      30s));

  std::shared_ptr<Dialogs> dialogs = make_gtk_dialogs(gtk_default_context_poster(), {host_class, "Dialog host"});
  PendingPick pick(dialogs, std::nullopt, FolderDialogRequest{"Choose the folder to share", start});
  std::string chooser;
  ASSERT_TRUE(test::wait_until(
      [&] {
        auto r = xdotool({"search", "--onlyvisible", "--name", "^Choose the folder to share$"});
        chooser = r.exit_code == 0 ? r.out.substr(0, r.out.find('\n')) : "";
        return !chooser.empty();
      },
      30s))
      << "no chooser titled for its action";
  const auto transient = test::run_program({"xprop", "-id", chooser, "WM_TRANSIENT_FOR"}, GtkOnXvfb::get().env(), 30s);
  char want[32];
  std::snprintf(want, sizeof want, "0x%lx", host);
  EXPECT_NE(transient.out.find(want), std::string::npos) << transient.out << " (the host is " << want << ")";
  // Selecting with nothing chosen answers the folder it opened in.
  ASSERT_TRUE(test::wait_until([&] { return xdotool({"windowfocus", "--sync", chooser}).exit_code == 0; }, 30s));
  if (!press_until_answered(pick, "Return")) {
    (void)press_until_answered(pick, "Escape");
    FAIL() << "the chooser did not answer";
  }
  auto r = pick.get();
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_TRUE(r.value().has_value());
  EXPECT_EQ(dialog_entry_local_path(*r.value()).value(), start);
  ASSERT_TRUE(gtk_default_context_poster()([w = host_window] { gtk_widget_destroy(w); }));
}

// What the question shows, read on the GTK thread: its accepting and cancelling buttons' labels
// and whether Cancel has the keyboard inside it.
// `press_accept` clicks the accepting button.
struct QuestionButtons {
  std::string accept;
  std::string cancel;
  bool cancel_focused = false;
};

std::optional<QuestionButtons> question_buttons(const std::string& title, bool press_accept = false) {
  auto seen = std::make_shared<std::promise<std::optional<QuestionButtons>>>();
  auto f = seen->get_future();
  if (!gtk_default_context_poster()([seen, title, press_accept] {
        std::optional<QuestionButtons> out;
        GList* all = gtk_window_list_toplevels();
        for (GList* it = all; it; it = it->next) {
          auto* w = GTK_WINDOW(it->data);
          const char* t = gtk_window_get_title(w);
          if (!GTK_IS_DIALOG(w) || !t || title != t || !gtk_widget_get_visible(GTK_WIDGET(w))) continue;
          GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(w), GTK_RESPONSE_OK);
          GtkWidget* cancel = gtk_dialog_get_widget_for_response(GTK_DIALOG(w), GTK_RESPONSE_CANCEL);
          if (!ok || !cancel) continue;
          out = QuestionButtons{gtk_button_get_label(GTK_BUTTON(ok)), gtk_button_get_label(GTK_BUTTON(cancel)),
                                gtk_window_get_focus(w) == cancel};
          if (press_accept) gtk_button_clicked(GTK_BUTTON(ok));
        }
        g_list_free(all);
        seen->set_value(std::move(out));
      }))
    return std::nullopt;
  if (f.wait_for(30s) != std::future_status::ready) return std::nullopt;
  return f.get();
}

// The question a command asks (delete everything, reset this device) comes over the window that
// asked, with the keyboard, its button named for the action; Cancel has the focus, so Enter says no.
// (No window manager runs: the box takes the X focus itself.)
TEST_F(GtkFolderChooser, TheQuestionIsOverItsWindowWithTheKeyboardAndNamesItsAction) {
  auto made = std::make_shared<std::promise<std::pair<GtkWidget*, std::string>>>();
  auto made_future = made->get_future();
  ASSERT_TRUE(gtk_default_context_poster()([made] {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Question host");
    gtk_window_set_default_size(GTK_WINDOW(window), 300, 200);
    gtk_widget_show(window);
    made->set_value({window, gdk_get_program_class()});
  }));
  ASSERT_EQ(made_future.wait_for(30s), std::future_status::ready);
  const auto [host_window, host_class] = made_future.get();
  unsigned long host = 0;
  ASSERT_TRUE(test::wait_until(
      [&] {
        auto r = xdotool({"search", "--onlyvisible", "--name", "^Question host$"});
        host = r.exit_code == 0 ? std::strtoul(r.out.c_str(), nullptr, 10) : 0;
        return host != 0;
      },
      30s));
  std::shared_ptr<Dialogs> dialogs = make_gtk_dialogs(gtk_default_context_poster(), {host_class, "Question host"});

  for (const bool accept : {false, true}) {
    SCOPED_TRACE(accept ? "the action's button" : "Enter on the focused Cancel");
    auto answer = std::make_shared<std::promise<Result<bool>>>();
    auto answered = answer->get_future();
    std::thread([dialogs, answer] {
      answer->set_value(dialogs->confirm({"Delete all clips everywhere?", "Delete all synced clips?", "Delete all"}));
    }).detach();
    std::string box;
    ASSERT_TRUE(test::wait_until(
        [&] {
          auto r = xdotool({"search", "--onlyvisible", "--name", "^Delete all clips everywhere\\?$"});
          box = r.exit_code == 0 ? r.out.substr(0, r.out.find('\n')) : "";
          return !box.empty();
        },
        30s))
        << "no question titled for its action";
    const auto transient = test::run_program({"xprop", "-id", box, "WM_TRANSIENT_FOR"}, GtkOnXvfb::get().env(), 30s);
    char want[32];
    std::snprintf(want, sizeof want, "0x%lx", host);
    EXPECT_NE(transient.out.find(want), std::string::npos) << transient.out << " (the host is " << want << ")";
    // The box took the keyboard itself: nothing here focused it.
    EXPECT_TRUE(test::wait_until(
        [&] {
          auto r = xdotool({"getwindowfocus"});
          return r.exit_code == 0 && std::strtoul(r.out.c_str(), nullptr, 10) == std::strtoul(box.c_str(), nullptr, 10);
        },
        10s))
        << "the question does not have the keyboard";
    const auto buttons = question_buttons("Delete all clips everywhere?");
    ASSERT_TRUE(buttons);
    EXPECT_EQ(buttons->accept, "Delete all");
    EXPECT_EQ(buttons->cancel, "_Cancel");
    EXPECT_TRUE(buttons->cancel_focused);
    if (accept) {
      ASSERT_TRUE(question_buttons("Delete all clips everywhere?", true));
    }
    ASSERT_TRUE(test::wait_until(
        [&] {
          if (answered.wait_for(0ms) == std::future_status::ready) return true;
          if (!accept) (void)xdotool({"key", "Return"});
          return answered.wait_for(2s) == std::future_status::ready;
        },
        30s))
        << "the question did not answer";
    auto r = answered.get();
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r.value(), accept);
    EXPECT_TRUE(test::wait_until([&] { return !question_buttons("Delete all clips everywhere?"); }, 30s));
  }
  ASSERT_TRUE(gtk_default_context_poster()([w = host_window] { gtk_widget_destroy(w); }));
}

TEST_F(GtkFolderChooser, ADialogAskedForOnTheGtkThreadItselfIsRefused) {
  auto on_gtk = std::make_shared<std::promise<Result<std::optional<DialogEntry>>>>();
  auto f = on_gtk->get_future();
  auto dialogs = dialogs_;
  ASSERT_TRUE(gtk_default_context_poster()([on_gtk, dialogs] { on_gtk->set_value(dialogs->pick_folder({})); }));
  ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
  auto r = f.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(platform_fault_of(r.error()), PlatformFault::kInvalid);
}

}  // namespace
}  // namespace kst::platform
