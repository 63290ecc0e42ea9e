#include "desktop/history/history_windows.hpp"

#include <gtest/gtest.h>

#include "desktop/settings/app_config.hpp"
#include "tests/desktop/history/history_runtime_fixture.hpp"

namespace kst::desktop::history {
namespace {

using test_support::FakeWindows;

TEST(PickerWindow, OnlyWindowsThatExistAreAsked) {
  FakeWindows w;
  hide_picker(w);          // no picker: nothing asked
  close_dedupe_window(w);  // no dedupe window: nothing asked
  EXPECT_TRUE(w.ops.empty());
  w.open["dedupe"] = true;
  close_dedupe_window(w);
  EXPECT_FALSE(w.exists("dedupe"));
}

}  // namespace
}  // namespace kst::desktop::history
