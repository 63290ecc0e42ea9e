#pragma once
// The program's window icon, drawn here so that no image file is read at run time.

#include "platform/tray.hpp"

namespace kst::desktop::icons {

// 32 x 32 RGBA, red first, rows from the top, alpha not premultiplied: a light rounded square
// (transparent corners) holding two document sheets inside two circular arrows, shaded from green
// at the top left to blue at the bottom right.
platform::TrayImage window_icon();

}  // namespace kst::desktop::icons
