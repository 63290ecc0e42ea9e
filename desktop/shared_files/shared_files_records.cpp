/*
 * Maps the records of the Shared files commands to JSON by listing, for each, the key and the
 * member it fills. The strings are the names the page uses, so renaming one changes what is
 * exchanged while renaming a member does not.
 */
#include "desktop/shared_files/shared_files_records.hpp"

#include "core/json/codec.hpp"
#include "core/json/record.hpp"

namespace kst::desktop::shared_files {

json::RecordSpec kst_record(const SharedFolderPeer*) {
  using namespace kst::json;
  using P = SharedFolderPeer;
  return record("SharedFolderPeer", field("key", &P::key), field("name", &P::name), field("lan", &P::lan),
                field("internet", &P::internet));
}

json::RecordSpec kst_record(const SharedFilesStatus*) {
  using namespace kst::json;
  using S = SharedFilesStatus;
  RecordSpec spec = record("SharedFilesStatus");
  // Replaces the whole field list, so the local fields must be pushed after it. The template takes
  // the derived type, which lets the inherited fields sit beside the local ones in one flat
  // object.
  spec.fields = kst::shared_files::share_status_fields<S>();
  spec.fields.push_back(field("path", &S::path));
  spec.fields.push_back(field("hidden", &S::hidden));
  spec.fields.push_back(field("keep_awake", &S::keep_awake));
  spec.fields.push_back(field("remote_after_restart", &S::remote_after_restart));
  spec.fields.push_back(field("active_downloads", &S::active_downloads));
  spec.fields.push_back(field("listener_port", &S::listener_port));
  spec.fields.push_back(field("internet_error", &S::internet_error));
  return spec;
}

json::RecordSpec kst_record(const Configure*) {
  using namespace kst::json;
  using C = Configure;
  // Unknown keys are refused, so a misspelt setting fails the command instead of passing
  // unnoticed.
  return record("Configure", field("path", &C::path), field("name", &C::name), field("hidden", &C::hidden),
                field("internet", &C::internet), field("remote_management", &C::remote_management),
                field("remote_after_restart", &C::remote_after_restart), field("keep_awake", &C::keep_awake))
      .refuse_unknown_keys();
}

json::RecordSpec kst_record(const Fetch*) {
  using namespace kst::json;
  using F = Fetch;
  return record("Fetch", field("key", &F::key), field("share_id", &F::share_id), field("revision", &F::revision),
                field("entry_id", &F::entry_id), field("version", &F::version), field("name", &F::name))
      .refuse_unknown_keys();
}

}  // namespace kst::desktop::shared_files
