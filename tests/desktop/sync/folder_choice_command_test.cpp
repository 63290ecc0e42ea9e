/*
 * Drives choose_folder with scripted dialog answers and checks three things: the value it returns,
 * the sync_root it stores and the title and start folder it asks the dialog for. The tests call
 * build_wiring first, then reach the command through choose_with, which uses the state, folders
 * and wiring of the fixture. Settings live in that shared state, so a root stored by one call is
 * what the next call starts from.
 */
#include "desktop/sync/folder_choice_command.hpp"

#include <gtest/gtest.h>

#include "desktop/general/general_service.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/shell/shell_dialogs.hpp"
#include "platform/memory/dialogs_memory.hpp"
#include "tests/desktop/app/engine_wiring_fixture.hpp"

namespace kst::desktop::sync {
namespace {

// Stands in for the clip history that the runtime has to be given; it has no clips, and loading
// one is an error, not an empty clip.
class FolderChoiceNoHistory final : public general::HistoryAccess {
 public:
  std::optional<std::string> recent_clip_name(std::uint64_t) override { return std::nullopt; }
  Result<general::LoadedClip> load_clip(std::string_view) override { return Error("none"); }
  void mark_saved(std::uint64_t, const std::filesystem::path&) override {}
};
class FolderChoiceNoReport final : public general::SupportReportSource {
 public:
  std::string support_report_text() override { return {}; }
  diagnostics::SupportHealth support_health() override { return {}; }
};

struct FolderChoiceFixture : app::EngineWiringFixture {
  FolderChoiceNoHistory no_history;
  FolderChoiceNoReport no_report;

  // Only the dialogs and the arguments differ from call to call. The runtime is built afresh each
  // time over the same settings, so a test can call this repeatedly and see what the earlier calls
  // stored.
  commands::CmdResult<std::optional<std::string>> choose_with(platform::Dialogs& dialogs,
                                                              const general::PickFolderArgs& args = {}) {
    general::GeneralRuntime rt{
        *state->settings, state->runtime->live, &state->engine.commands, dialogs, *folders, no_history, no_report};
    return choose_folder(rt, wiring->host(), args);
  }
};

// A cancelled dialog counts as success with a null value, while a refused place is an error; in
// both cases the stored root has to stay as it was.
TEST_F(FolderChoiceFixture, ThePickedFolderBecomesTheSyncRootAndEveryOtherAnswerLeavesItAlone) {
  build_wiring();
  const auto drive = tmp / "drive";
  struct Case {
    const char* what;
    Result<std::optional<platform::DialogEntry>> answer;
    std::optional<std::string> root;  // the answer and the stored root; none: null, root unchanged
    // Matched as a substring, so "smb" may stand anywhere in the message, whereas the context
    // below must match exactly.
    std::string error;                // non-empty: the failure's message holds it
    std::string context = "choose_folder";
  };
  // The last row shows how the root is derived: picking tmp/drive stores and returns
  // tmp/drive/Kestralon, a subfolder of the pick and not the pick itself.
  Case cases[] = {
      {"cancelled", std::optional<platform::DialogEntry>{}, std::nullopt, ""},
      {"a remote place", std::optional(platform::DialogEntry::of_url("smb://nas/share")), std::nullopt, "smb"},
      {"the data folder", std::optional(platform::DialogEntry::local(*folders->data_dir())), std::nullopt,
       "That location is reserved for Kestralon's private local data. Choose another folder.", "command"},
      {"a folder", std::optional(platform::DialogEntry::local(drive)), (drive / "Kestralon").string(), ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform::ScriptedDialogs dialogs;
    // The answer is moved out of the row, which is why the table is not const and each row can be
    // played only once.
    dialogs.answer_folder(std::move(c.answer));
    // Read again for each row, so a row is compared with the root that the row before it left.
    const auto before = state->settings->snapshot()->sync_root;
    auto answered = choose_with(dialogs);
    if (!c.error.empty()) {
      ASSERT_FALSE(answered.ok());
      EXPECT_EQ(answered.error().context, c.context) << answered.error().message;
      EXPECT_NE(answered.error().message.find(c.error), std::string::npos) << answered.error().message;
      EXPECT_EQ(state->settings->snapshot()->sync_root, before);
      continue;
    }
    ASSERT_TRUE(answered.ok()) << answered.error().message;
    EXPECT_EQ(answered.value(), c.root);
    if (c.root)
      EXPECT_EQ(state->settings->snapshot()->sync_root, std::filesystem::path(*c.root));
    else
      EXPECT_EQ(state->settings->snapshot()->sync_root, before);
  }
}

// The chooser is titled as the page says and opens in the sync folder set now, or where the page
// says, never on a recent-files view.
TEST_F(FolderChoiceFixture, TheChooserIsTitledForItsActionAndOpensInTheCurrentFolder) {
  build_wiring();
  const auto drive = tmp / "drive";
  ASSERT_TRUE(state->settings->change([&](settings::AppConfig& c) { c.sync_root = drive; }).ok());
  platform::ScriptedDialogs dialogs;
  // One cancelled answer for each of the three calls below. Cancelling keeps sync_root at drive,
  // so all three start from the same setting.
  for (int i = 0; i < 3; ++i) dialogs.answer_folder(std::optional<platform::DialogEntry>{});
  ASSERT_TRUE(choose_with(dialogs, {"Choose the shared folder", std::nullopt}).ok());
  ASSERT_TRUE(choose_with(dialogs, {"  ", "/srv/elsewhere"}).ok());
  // The title of 300 characters is cut to 80. The relative folder is dropped without falling back
  // to the stored root, unlike an absent one, which opens in drive.
  ASSERT_TRUE(choose_with(dialogs, {std::string(300, 'x'), "relative/path"}).ok());
  const auto asked = dialogs.folder_requests();
  // Stops here on a wrong count, because the checks below index the requests directly.
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].title, "Choose the shared folder");
  EXPECT_EQ(asked[0].start_folder, drive);
  EXPECT_EQ(asked[1].title, "Choose a folder");
  EXPECT_EQ(asked[1].start_folder, std::filesystem::path("/srv/elsewhere"));
  EXPECT_EQ(asked[2].title, std::string(80, 'x'));
  EXPECT_EQ(asked[2].start_folder, std::nullopt);  // a relative folder means nothing to the chooser
}

TEST_F(FolderChoiceFixture, WithoutAWindowedShellTheDialogSaysThereIsNone) {
  build_wiring();
  shell::ShellDialogs none;
  auto answered = choose_with(none);
  ASSERT_FALSE(answered.ok());
  EXPECT_EQ(answered.error().message, shell::kShellDialogsMissing);

  platform::ScriptedDialogs scripted;
  scripted.answer_folder(std::optional<platform::DialogEntry>{});
  // The deleter does nothing because scripted is a local object that the shared pointer must not
  // free. Attaching to the same ShellDialogs shows that a shell arriving later is picked up by the
  // next call.
  none.attach(std::shared_ptr<platform::Dialogs>(&scripted, [](platform::Dialogs*) {}));
  answered = choose_with(none);
  ASSERT_TRUE(answered.ok()) << answered.error().message;
  EXPECT_EQ(answered.value(), std::nullopt);
}

}  // namespace
}  // namespace kst::desktop::sync
