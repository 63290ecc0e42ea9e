/*
 * Drives a drag tracker by hand, without a window, and checks the event name and exact JSON text
 * each step returns.
 */
#include "desktop/shell/window_drag.hpp"

#include <gtest/gtest.h>

namespace kst::desktop::shell {
namespace {

TEST(WindowDrag, InAndOutSendsEnterOversAndANullLeave) {
  WindowDragTracker t;
  EXPECT_EQ(t.leave(), std::nullopt);  // nothing was in
  // The payload is compared as text, so a whole coordinate must keep its decimal: 10 is written
  // 10.0.
  EXPECT_EQ(t.motion({10, 20.5}), (DragEvent{kDragEnterEvent, R"({"position":{"x":10.0,"y":20.5}})"}));
  EXPECT_EQ(t.motion({11, 21}), (DragEvent{kDragOverEvent, R"({"position":{"x":11.0,"y":21.0}})"}));
  EXPECT_EQ(t.motion({12, 22}).name, kDragOverEvent);
  EXPECT_EQ(t.leave(), (DragEvent{kDragLeaveEvent, "null"}));
  EXPECT_EQ(t.leave(), std::nullopt);
  // A new drag enters again.
  EXPECT_EQ(t.motion({1, 2}).name, kDragEnterEvent);
}

TEST(WindowDrag, ADropOfTwoFilesIsOneEventAndTheLeaveBeforeItIsSwallowed) {
  WindowDragTracker t;
  // With no motion before it there is no drag to drop, so both calls come back empty-handed.
  EXPECT_FALSE(t.drop_begin());
  EXPECT_EQ(t.drop({"/tmp/a"}, {0, 0}), std::nullopt);
  (void)t.motion({3, 4});
  ASSERT_TRUE(t.drop_begin());
  // After a plain motion this call would return the leave event; drop_begin before it is what
  // holds that back.
  EXPECT_EQ(t.leave(), std::nullopt);  // the toolkit's leave that comes with every drop
  EXPECT_EQ(t.drop({"/tmp/a b.txt", "/home/u/dir"}, {30, 40}),
            (DragEvent{kDragDropEvent, R"({"paths":["/tmp/a b.txt","/home/u/dir"],"position":{"x":30.0,"y":40.0}})"}));
  EXPECT_FALSE(t.inside());
  EXPECT_EQ(t.leave(), std::nullopt);
  EXPECT_EQ(t.drop({"/tmp/a"}, {0, 0}), std::nullopt);  // one drop, one event
}

}  // namespace
}  // namespace kst::desktop::shell
