#pragma once
// The program's own application context: its names, version, page policy and the embedded pages
// the shell is built from.

#include "core/base/result.hpp"
#include "desktop/shell/desktop_shell.hpp"

namespace kst::desktop::app {

Result<shell::AppContext> generate_app_context();

}  // namespace kst::desktop::app
