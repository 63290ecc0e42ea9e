/*
 * Checks the values that are handed over once: the pending tab, the pending link and the note of
 * the program's own clipboard copy, along with the password advice. Each slot holds at most one
 * value; a write replaces it and a take empties it. The clipboard tests add an order to this: the
 * note is made first, then the clipboard is written, and a failed write takes the note back.
 */
#include "desktop/general/one_shot_commands.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "platform/memory/clipboard_memory.hpp"

namespace kst::desktop::general {
namespace {

TEST(OneShotCommands, EachValueIsTakenOnceAndANewerOneReplacesAnOlder) {
  Guarded<std::optional<std::string>> tab;
  EXPECT_EQ(take_pending_tab(tab), std::nullopt);
  *tab.lock() = "settings";
  *tab.lock() = "help";  // Settings, then Troubleshoot, before the page asks
  EXPECT_EQ(take_pending_tab(tab), "help");
  EXPECT_EQ(take_pending_tab(tab), std::nullopt);

  Guarded<std::optional<account::DeepLinkCode>> link;
  *link.lock() = account::DeepLinkCode{"K7Q2", std::nullopt};
  EXPECT_EQ(take_pending_deep_link(link), (account::DeepLinkCode{"K7Q2", std::nullopt}));
  EXPECT_EQ(take_pending_deep_link(link), std::nullopt);

  // A slot whose holder died counts as empty.
  *tab.lock() = "about";
  // The exception unwinds the stack while the lock is held, so the lock is released by a holder
  // that never finished. The slot still had "about" in it, yet the take must answer nothing.
  try {
    auto l = tab.lock();
    throw std::runtime_error("holder died");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(take_pending_tab(tab), std::nullopt);
}

TEST(OneShotCommands, PasswordAdviceFollowsThePolicyAndWipesTheText) {
  struct Case {
    std::string password;
    std::optional<std::string> advice;
  };
  // Only the first rule broken is reported, in the order length, lowercase, uppercase, number,
  // symbol, common password. "abcdefghij" also lacks a number and a symbol but is told only about
  // the uppercase letter. Lengths count bytes, so the five accented characters make 10 and pass
  // the minimum, yet do not count as lowercase letters.
  const Case kCases[] = {
      {"", "Use at least 10 characters."},
      {"abcdefghij", "Add an uppercase letter."},
      {std::string(201, 'a'), "Use at most 200 characters."},
      {"Ab1" + std::string(197, 'x'), "Add a symbol."},                         // 200 bytes pass the length rules
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "Add a lowercase letter."},  // five 2-byte characters
      {"ABCDEFGHIJ", "Add a lowercase letter."},
      {"abcdeFGHIJ", "Add a number."},
      {"Correct horse 9 battery", std::nullopt},  // a space is a symbol
      {"Password123!", "That password is too common or predictable. Pick something less guessable."},
  };
  for (const Case& c : kCases) {
    // Works on a copy, because the check empties the string it is given and the case is still
    // needed for the failure message.
    std::string text = c.password;
    EXPECT_EQ(password_check(text), c.advice) << c.password;
    EXPECT_TRUE(text.empty());
  }
  // The whole buffer is zeroed, not only the part in use.
  std::string text = "Zq7!vLm2#Rw";
  // Reserving 64 leaves far more room than the 11 characters use, so the loop below also covers
  // the unused part of the buffer.
  text.reserve(64);
  const char* buffer = text.data();
  const std::size_t capacity = text.capacity();
  (void)password_check(text);
  // The string must still own the same buffer, or the loop would read memory that had been freed.
  ASSERT_EQ(text.data(), buffer);
  for (std::size_t i = 0; i < capacity; ++i) ASSERT_EQ(buffer[i], '\0') << i;
}

TEST(OneShotCommands, OnlyTheLastOwnCopyBeforeAPassIsSeen) {
  Guarded<std::optional<std::string>> slot;
  clipboard_note_own_copy(slot, "A");
  clipboard_note_own_copy(slot, "B");
  EXPECT_EQ(own_copy_take(slot), "B");
  EXPECT_EQ(own_copy_take(slot), std::nullopt);

  std::thread other([&] { clipboard_note_own_copy(slot, "from another thread"); });
  // Joining first makes the outcome certain: the note is in the slot before it is taken.
  other.join();
  EXPECT_EQ(own_copy_take(slot), "from another thread");

  // A copy button's write is noted before the clipboard changes, and the note goes if it fails.
  platform::MemoryClipboard clipboard;
  ASSERT_TRUE(clipboard_write_own_text(clipboard, slot, "123-456"));
  EXPECT_EQ(clipboard.read_text().value(), "123-456");
  EXPECT_EQ(own_copy_take(slot), "123-456");
  platform::MemoryClipboard::Faults held;
  // Makes the clipboard refuse the write, as when another program has it open.
  held.held_by_other = true;
  clipboard.set_faults(held);
  EXPECT_FALSE(clipboard_write_own_text(clipboard, slot, "789"));
  // A note left behind would describe a copy that never reached the clipboard.
  EXPECT_EQ(own_copy_take(slot), std::nullopt);
}

// Sees the own-copy note at the moment the text reaches the clipboard.
class NoteWatchingClipboard final : public platform::Clipboard {
 public:
  // Keeps a reference to the slot, so the slot must outlive this object.
  explicit NoteWatchingClipboard(Guarded<std::optional<std::string>>& slot) : slot_(slot) {}
  platform::MemoryClipboard inner;
  std::optional<std::string> note_at_write;
  bool available() const override { return inner.available(); }
  std::string status_text() const override { return inner.status_text(); }
  std::uint32_t sequence() override { return inner.sequence(); }
  Result<std::string> read_text() override { return inner.read_text(); }
  Result<clip::RgbaImage> read_image() override { return inner.read_image(); }
  bool has_sensitive_marker() override { return inner.has_sensitive_marker(); }
  bool offers_file_list() override { return inner.offers_file_list(); }
  bool kept_after_owner_quit() override { return inner.kept_after_owner_quit(); }
  Result<std::vector<std::string>> read_file_paths() override { return inner.read_file_paths(); }
  Status write_text(std::string_view text, bool sensitive) override {
    // Copies the note before passing the text on. The lock lasts only for this statement and is
    // released before the inner write begins.
    note_at_write = *slot_.lock();
    return inner.write_text(text, sensitive);
  }
  Status write_image(const clip::RgbaImage& image, bool sensitive) override {
    return inner.write_image(image, sensitive);
  }
  Status set_clipboard_file_list(std::span<const std::string> paths, bool replace) override {
    return inner.set_clipboard_file_list(paths, replace);
  }

 private:
  Guarded<std::optional<std::string>>& slot_;
};

// The slot and the clipboard end up the same whichever is written first, so the order can be seen
// only from inside the write. If the note came later, `note_at_write` would be empty.
TEST(OneShotCommands, OwnCopyIsNotedBeforeTheClipboardChanges) {
  Guarded<std::optional<std::string>> slot;
  NoteWatchingClipboard clipboard(slot);
  ASSERT_TRUE(clipboard_write_own_text(clipboard, slot, "device-key-text"));
  EXPECT_EQ(clipboard.note_at_write, "device-key-text");
  EXPECT_EQ(own_copy_take(slot), "device-key-text");
}

}  // namespace
}  // namespace kst::desktop::general
