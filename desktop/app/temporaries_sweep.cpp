#include "desktop/app/temporaries_sweep.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "core/base/log.hpp"
#include "core/filesend/resume_store.hpp"
#include "core/format/private_folder.hpp"
#include "desktop/sync/engine_host.hpp"
#include "platform/autostart.hpp"
#include "platform/program_file.hpp"

namespace kst::desktop::app {

namespace fs = std::filesystem;

void store_temporaries_sweep(const platform::KnownFolders& folders, const Clock& clock) {
  struct Place {
    fs::path dir;
    std::string of_file;  // empty: every temporary of the folder is the program's
  };
  std::vector<Place> places;
  // The clip store; the share links, transfer resume files and outbox entries.
  if (auto dir = sync::clip_store_dir(folders)) places.push_back({*dir, {}});
  if (auto data = folders.data_dir()) places.push_back({*data / ::kst::filesend::kFilesendStateFolder, {}});
  // The login entry, in a folder of every program's entries; the program file an update replaces.
  if (auto entry = platform::default_autostart_entry(folders))
    places.push_back({entry->parent_path(), entry->filename().string()});
  if (auto self = platform::running_program_path(); self.ok())
    places.push_back({self->parent_path(), self->filename().string()});
  const std::int64_t now = clock.wall_ms();
  for (const Place& place : places)
    if (const std::size_t n = format::private_folder_sweep_temporaries(place.dir, now, place.of_file); n > 0)
      log_line(fmt::format("{}: removed {} temporary file(s) left by an interrupted write", place.dir.string(), n));
}

}  // namespace kst::desktop::app
