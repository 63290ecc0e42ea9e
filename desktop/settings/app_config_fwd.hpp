#pragma once
// The settings record named only, for headers that pass it by reference or through the store:
// the files that read or change its fields include desktop/settings/app_config.hpp themselves, so
// an edit of the record recompiles them, not every file that merely hands it on.

namespace kst::desktop::settings {

struct AppConfig;

}  // namespace kst::desktop::settings
