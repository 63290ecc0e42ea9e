/*
 * Maps the members of both structs to JSON keys of the same names, so the codec can turn the
 * settings, with the chosen root nested inside them, into a record and back.
 */
#include "core/shared_files/shared_files_settings.hpp"

#include "core/json/codec.hpp"

namespace kst::shared_files {

// The pointer is unnamed and never read; its type alone selects the overload.
json::RecordSpec kst_record(const RootLocation*) {
  using namespace kst::json;
  using R = RootLocation;
  return record("RootLocation", field("path", &R::path), field("device", &R::device), field("inode", &R::inode),
                field("share_id", &R::share_id));
}

json::RecordSpec kst_record(const Settings*) {
  using namespace kst::json;
  using S = Settings;
  return record("Settings", field("root", &S::root), field("name", &S::name), field("internet", &S::internet),
                field("hidden", &S::hidden), field("remote_management", &S::remote_management),
                field("keep_awake", &S::keep_awake), field("local_hold", &S::local_hold, kDefaulted),
                field("remote_after_restart", &S::remote_after_restart, kDefaulted));
}

}  // namespace kst::shared_files
