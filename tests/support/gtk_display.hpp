#pragma once
// GTK in a test process: one private X server for the whole process, GTK opened on it once, and
// a way to run the main context until a condition holds.

#include <chrono>
#include <functional>
#include <string>

#include "tests/support/xvfb_fixture.hpp"

namespace kst::test {

// The process's X server with GTK initialised on it; null (with the reason) when Xvfb is not
// installed or GTK cannot open it.
XvfbFixture* gtk_test_display(std::string* why);

// Runs the GTK main context until `done` holds or the deadline passes; whether it held.
bool gtk_pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

}  // namespace kst::test
