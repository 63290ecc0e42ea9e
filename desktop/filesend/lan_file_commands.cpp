/*
 * Carries out the page's commands for sending files and for listing, saving and declining incoming
 * ones. A send to one device tries the local network first and uses the sync folder only when that
 * device is not available. Incoming files move from the inbox, or from a scan of the sync folder,
 * into `ctx.incoming`, where a save or a decline takes them out. The `arrivals` lock keeps LAN
 * files entering that list in order. A Save given early is remembered by id: in `save_on_arrival`
 * until the file is whole, in `given_saves` in case its receipt has to be taken up again.
 */
#include "desktop/filesend/lan_file_commands.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/base/memory_give_back.hpp"
#include "core/error/core_error.hpp"
#include "core/filesend/folder_offer.hpp"
#include "core/filesend/progress_throttle.hpp"
#include "core/format/clip_payload.hpp"
#include "core/json/codec.hpp"
#include "core/mesh/device_id.hpp"
#include "desktop/filesend/lan_offer_save.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/settings/device_name.hpp"
#include "desktop/settings/settings_store.hpp"

namespace kst::desktop::filesend {

namespace fs = std::filesystem;
namespace kf = ::kst::filesend;
using commands::CmdResult;
using commands::CmdStatus;

namespace {

constexpr std::uint64_t kMiB = 1'048'576;
constexpr std::string_view kNoRoad = "Recipient is not on the LAN and no sync folder is configured.";
constexpr std::string_view kUnsafeName = "received file has an unsafe filename";

// Rounds up, so a file just over a limit does not read as equal to it: 1,048,577 bytes give 1 + 1
// = 2 MB, while exactly 1,048,576 give 1.
std::uint64_t mb_up(std::uint64_t bytes) { return bytes / kMiB + (bytes % kMiB ? 1 : 0); }

// False also for an error that is not a CoreError at all, so callers treat such a failure as
// final.
bool command_failed_with(const Error& e, CoreErrorCode code) {
  const CoreError* c = as_core_error(e);
  return c && c->code == code;
}

commands::CmdError validation(std::string_view context, std::string_view text) {
  return commands::command_error_with_kind(context, ErrorKind::kValidation, text);
}

commands::CmdError io_error(std::string_view context, const std::error_code& ec) {
  return commands::command_error_from_io(context, io_failure_from_errno(ec.value()));
}

// A path's regular-file size, or the command's error for a missing entry or a folder.
CmdResult<std::uint64_t> file_entry_size(std::string_view context, const fs::path& path, std::string_view folder_text) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec) return io_error(context, ec);
  // Asked before the size, so that a folder gets its own text and not whatever file_size makes of
  // a directory.
  if (fs::is_directory(st)) return validation(context, folder_text);
  const std::uint64_t size = fs::file_size(path, ec);
  if (ec) return io_error(context, ec);
  return size;
}

Result<Bytes> read_file(const fs::path& path) {
  std::error_code ec;
  // Measured anew at the moment of reading; the caller's earlier size check may be out of date by
  // now.
  const std::uint64_t size = fs::file_size(path, ec);
  if (ec) return Error(path.string() + ": " + ec.message());
  return file_bytes_read(path, size);
}

std::string file_name_of(const fs::path& path) {
  std::string name = path.filename().string();
  // A path that ends in a separator has an empty last part, and the receiver still needs some
  // name.
  return name.empty() ? std::string("file") : name;
}

// What a targeted send copies out of the settings.
struct SendSettings {
  std::optional<fs::path> sync_root;
  std::string device_id;
  std::string display_name;
};

SendSettings send_settings(const LanFileCommandContext& ctx) {
  // The three values come from one snapshot, so they belong together even if the settings change
  // during the send.
  const auto config = ctx.settings->snapshot();
  return {config->sync_root, config->device_id, settings::device_display_name(*config)};
}

void emit_progress(const LanFileCommandContext& ctx, const LanFileProgressEvent& event) {
  if (!ctx.emit) return;
  // An event that does not encode is dropped: progress is only for show and must not fail a
  // transfer.
  auto payload = json::record_encode_checked(event);
  if (payload.ok()) ctx.emit("lanfile-progress", *payload);
}

void log(const LanFileCommandContext& ctx, std::string_view line) {
  if (ctx.log) ctx.log(line);
}

void note(const LanFileCommandContext& ctx, LanReceiptNote n) {
  if (ctx.record) ctx.record(n);
}

// The sync-folder road for a device that is not on this network.
CmdStatus folder_fallback(const LanFileCommandContext& ctx, const SendSettings& s, std::string_view target,
                          const crypto::Key32& key, std::string_view name, std::string_view mime, ByteView bytes) {
  // `sync_root` is dereferenced unchecked, so a caller has to make sure it is set first, as both
  // do here.
  auto written = kf::write_folder_offer(*s.sync_root, target, s.device_id, std::string(mime), s.display_name,
                                        crypto::key_view(key), name, bytes, *ctx.clock);
  if (!written.ok()) return commands::command_error("write_folder_offer", written.error());
  log(ctx, fmt::format("lan file-send: left a folder offer for {} ({} bytes)", target, bytes.size()));
  return commands::cmd_ok();
}

std::optional<crypto::Key32> session_key(const LanFileCommandContext& ctx) {
  return ctx.send.session_key ? ctx.send.session_key() : std::nullopt;
}

constexpr std::string_view kNoKey = "no session key: the sync engine is not running";

}  // namespace

// The size is rounded up and the limit divided down, so the text cannot show a size below or equal
// to the limit for a file that is over it.
std::string direct_send_limit_text(std::uint64_t size) {
  return fmt::format(
      "File is {} MB, over the {} MB limit for a direct device send. Link both devices to your account to send it "
      "over the internet.",
      mb_up(size), kDirectSendMax / kMiB);
}

std::string lan_offer_error_text(std::uint64_t size, std::uint64_t cap) {
  // This cap is the one that marks a receiver limited to whole offers, for which updating it
  // helps. With another cap the text gives plain byte counts, since rounding to MB could hide a
  // small difference.
  if (cap == kf::kWholeOfferMax)
    return fmt::format(
        "File is {} MB. That device is running an older Kestralon that accepts at most {} MB over the local network. "
        "Update it, or link both devices to your account to send this file over the internet.",
        mb_up(size), cap / kMiB);
  return fmt::format("This file could not be offered to that device: {} bytes is over a {} byte limit.", size, cap);
}

std::string filesend_offline_limit_message(std::uint64_t size) {
  return fmt::format(
      "That device is not on this network right now, and the sync-folder fallback cannot carry more than {} MB (this "
      "file is {} MB). Try again when both devices are on the same network, or link them to your account to send it "
      "over the internet.",
      kFolderFallbackMax / kMiB, mb_up(size));
}

std::string lan_send_size_error(std::uint64_t size, std::uint64_t limit) {
  // The limit is a user setting and need not be a whole number of MB. With a limit of 1,572,864
  // bytes and a file of 1,600,000, the text says 2 MB, over the 1 MB limit.
  return fmt::format(
      "File is {} MB, over the {} MB limit for a same-network device send. Raise \"Max clip size\" in Settings, or "
      "link both devices to your account to send it over the internet.",
      mb_up(size), limit / kMiB);
}

// The checks that need no network come first: the entry, its size, the device id, the key. Then
// the direct send runs, and only an unavailable peer leads on to the sync folder. Any other
// failure ends the command, so a file the device refused is not left for it in the folder as well.
CmdStatus send_file_path_to_device(LanFileCommandContext& ctx, std::string_view target, const fs::path& path,
                                   const std::optional<std::string>& progress_id) {
  constexpr std::string_view kContext = "send_file_path_to_device";
  auto entry_size = file_entry_size(kContext, path, "Folders cannot be sent; pick a file instead.");
  if (!entry_size.ok()) return std::move(entry_size.error());
  const std::uint64_t size = entry_size.value();
  if (size > kDirectSendMax) return validation(kContext, direct_send_limit_text(size));
  const std::string name = file_name_of(path);
  const std::string mime(format::mime_type_for_file_name(name));
  if (!::kst::mesh::is_mesh_device_id(target)) return commands::command_error_from_message("Invalid device id.");
  const std::optional<crypto::Key32> key = session_key(ctx);
  if (!key) return commands::command_error_from_message(kNoKey);
  // Copied before the send, so a fallback after a long attempt uses the sync folder and names that
  // were set when the command began.
  const SendSettings s = send_settings(ctx);

  kf::ProgressThrottle throttle{std::nullopt, kSendProgressInterval};
  // Stays empty without a progress id, as the page then has no row to update. When set, it refers
  // to locals of this call and must not be kept beyond it.
  kf::ProgressSink progress;
  if (progress_id)
    progress = [&](std::uint64_t done, std::uint64_t total) {
      if (kf::emit_throttle_due(throttle, done, total))
        emit_progress(ctx, lan_progress_update(TransferDirection::kSend, *progress_id, {}, {}, done, total));
    };
  // Nothing here can signal this token, so the send ends only by finishing or failing.
  const StopToken never;
  auto sent = lan_send_file(ctx.send, target, path, progress, never);
  if (sent.ok()) return commands::cmd_ok();
  if (!command_failed_with(sent.error(), CoreErrorCode::kPeerNotAvailable)) {
    // For this code `num` holds the file's size and `num2` the cap it broke, in the order
    // lan_offer_error_text takes them.
    if (const CoreError* c = as_core_error(sent.error()); c && c->code == CoreErrorCode::kTooLarge)
      return validation(kContext, lan_offer_error_text(c->num, c->num2));
    return commands::command_error(kContext, sent.error());
  }

  if (!s.sync_root) return commands::command_error_from_message(kNoRoad);
  std::error_code ec;
  // The file may have changed during the direct attempt, so the earlier size is not reused. The
  // folder road has its own limit too, checked before read_file brings the whole file into memory.
  const std::uint64_t now_size = fs::file_size(path, ec);
  if (ec) return commands::command_error_from_message(ec.message());
  if (now_size > kFolderFallbackMax) return validation(kContext, filesend_offline_limit_message(now_size));
  auto bytes = read_file(path);
  if (!bytes.ok()) return commands::command_error_from_message(bytes.error().message());
  return folder_fallback(ctx, s, target, *key, name, mime, *bytes);
}

// The same two roads for content that is already in memory. There is no path to measure, no
// progress is reported, and the fallback writes the same bytes the direct send was given.
CmdStatus send_file_to_device(LanFileCommandContext& ctx, std::string_view target, std::string_view name,
                              std::string_view mime, ByteView bytes) {
  if (!::kst::mesh::is_mesh_device_id(target)) return commands::command_error_from_message("Invalid device id.");
  const std::optional<crypto::Key32> key = session_key(ctx);
  if (!key) return commands::command_error_from_message(kNoKey);
  const SendSettings s = send_settings(ctx);
  auto sent = lan_send_bytes(ctx.send, target, name, mime, bytes);
  if (sent.ok()) return commands::cmd_ok();
  if (!command_failed_with(sent.error(), CoreErrorCode::kPeerNotAvailable))
    return commands::command_error("send_file_to_device", sent.error());
  if (!s.sync_root) return commands::command_error_with_kind("send_file_to_device", ErrorKind::kStorage, kNoRoad);
  return folder_fallback(ctx, s, target, *key, name, mime, bytes);
}

namespace {

// The broadcast of a file to every trusted device, within the "Max clip size" setting.
CmdStatus broadcast(LanFileCommandContext& ctx, std::string_view context, const fs::path& path, std::uint64_t size) {
  const std::uint64_t limit = ctx.settings->snapshot()->max_clip_bytes;
  // A setting of 0 means no limit. A file of exactly the limit still goes; one byte more is
  // refused.
  if (limit != 0 && size > limit) return validation(context, lan_send_size_error(size, limit));
  auto bytes = read_file(path);
  if (!bytes.ok()) return commands::command_error_from_component(context, bytes.error().message());
  // With no engine running the file goes nowhere, as a clip copied then would.
  if (ctx.broadcast_file) (void)ctx.broadcast_file(file_name_of(path), std::move(*bytes));
  return commands::cmd_ok();
}

}  // namespace

CmdResult<std::string> send_file_path(LanFileCommandContext& ctx, const fs::path& path) {
  constexpr std::string_view kContext = "send_file_path";
  auto size = file_entry_size(kContext, path, "Folders cannot be sent; drop a file instead.");
  if (!size.ok()) return std::move(size.error());
  // The size found above is what the limit is checked against. The answer on success is the bare
  // file name, the same one the broadcast carries.
  CmdStatus posted = broadcast(ctx, kContext, path, size.value());
  if (!posted.ok()) return std::move(posted.error());
  return file_name_of(path);
}

CmdStatus send_file(LanFileCommandContext& ctx) {
  constexpr std::string_view kContext = "send_file";
  if (!ctx.dialogs) return commands::command_error_from_dialog(kContext, "no file dialog is available");
  auto picked = ctx.dialogs->pick_files();
  if (!picked.ok()) return commands::command_error_from_dialog(kContext, picked.error().message());
  // Closing the dialog without a choice is no error: the command succeeds and nothing is sent.
  if (!*picked || (*picked)->empty()) return commands::cmd_ok();
  // Only the first entry is used, even if the dialog returns several.
  const platform::DialogEntry& entry = (**picked)[0];
  // The steps below read from the file system, so an entry without a path cannot be sent.
  if (entry.kind != platform::DialogEntry::Kind::kPath)
    return commands::command_error_from_dialog(kContext, "the chosen file is not a local path");
  auto size = file_entry_size(kContext, entry.path, "Folders cannot be sent; drop a file instead.");
  if (!size.ok()) return std::move(size.error());
  return broadcast(ctx, kContext, entry.path, size.value());
}

namespace {

// Admits the offers to the waiting files; a refused folder offer turns its row on the page into
// an error row, at every poll while it is refused.
void admit_offers(LanFileCommandContext& ctx, std::vector<IncomingLanFile> collected) {
  for (const RefusedOffer& r : ctx.incoming->admit(std::move(collected)))
    emit_progress(ctx, lan_progress_error(TransferDirection::kReceive, r.transfer_id, {}, {}, r.reason));
}

}  // namespace

void restore_kept_lan_files(LanFileCommandContext& ctx) {
  // Held until the kept files are admitted, so that no newly arrived file gets into the list
  // between them. take_received_lan_files calls this function before it takes the same lock
  // itself.
  const std::lock_guard in_order(*ctx.arrivals);
  std::vector<kf::ParkedLanOffer> partial;
  auto kept = kept_lan_files_restore(ctx.keeping, ctx.log, &partial);
  if (!kept) return;
  // Partial receipts go to the inbox and not to the waiting list: they are not whole, and their
  // senders may go on with them.
  if (auto inbox = ctx.inbox ? ctx.inbox() : nullptr) inbox->bring_back(std::move(partial));
  // The notes are written before admit_offers, which takes the entries over and leaves nothing
  // here to read.
  for (const IncomingLanFile& e : *kept) {
    const kf::PendingLanOffer& o = e.offer;
    // Its row may have been ended by the start, before the file was back.
    note(ctx, {LanReceiptStep::kStarted, o.transfer_id, o.from_name, o.name, o.size, o.size, {}, {}});
  }
  admit_offers(ctx, std::move(*kept));
}

// Empties the inbox into the waiting list, then saves the files whose Save came while they were
// arriving. The answer holds only the files that still need the user: if three arrive and one of
// them is marked and saved, two are returned.
std::vector<IncomingLanOffer> take_received_lan_files(LanFileCommandContext& ctx) {
  restore_kept_lan_files(ctx);
  std::vector<IncomingLanFile> collected;
  std::vector<IncomingLanOffer> taken;
  // One lock covers taking from the inbox, numbering and admitting, so two callers at once cannot
  // mix up the order of arrival.
  std::unique_lock in_order(*ctx.arrivals);
  if (auto inbox = ctx.inbox ? ctx.inbox() : nullptr)
    for (auto& offer : inbox->take_pending()) {
      // Copied out first, because the offer itself is moved into `collected` below.
      taken.push_back({offer.transfer_id, offer.name, offer.mime, offer.size, offer.from_name});
      const std::uint64_t order =
          ctx.incoming->next_order(ctx.clock ? static_cast<std::uint64_t>(ctx.clock->wall_ms()) : 0);
      // A null record does not hold the file back: it is admitted all the same, but a restart
      // would not bring it back.
      auto record = kept_lan_file_record(ctx.keeping, offer, order, ctx.log);
      collected.push_back({std::move(offer), OfferSource::kLan, std::move(record)});
    }
  // Each had its place from its header: none is refused here.
  admit_offers(ctx, std::move(collected));
  // Released before the saves, since save_incoming_lan_file can call this function again and would
  // then wait for a lock its own caller holds. Slow disk writes also stay outside it this way.
  in_order.unlock();
  std::erase_if(taken, [&](const IncomingLanOffer& o) {
    // Taking the mark claims the save. If save_incoming_lan_file has withdrawn the mark meanwhile,
    // that call does the saving and the file is left alone here.
    if (!ctx.save_on_arrival->take(o.transfer_id)) return false;
    auto saved = save_incoming_lan_file(ctx, o.transfer_id);
    if (!saved.ok()) {
      emit_progress(ctx, lan_progress_error(TransferDirection::kReceive, o.transfer_id, {}, {}, saved.error().message));
      return false;  // still waiting: the user hears of it as of any other
    }
    emit_progress(ctx, lan_progress_update(TransferDirection::kReceive, o.transfer_id, {}, {}, o.size, o.size));
    return true;
  });
  return taken;
}

// Files from the network are already in the list after the first call, so its answer is not
// needed. Offers in the sync folder stay on disk until they are saved or dropped, so each poll can
// find the same ones again and hands them to admit once more.
std::vector<IncomingLanOffer> poll_incoming_lan_files(LanFileCommandContext& ctx) {
  (void)take_received_lan_files(ctx);
  std::vector<IncomingLanFile> collected;
  const auto config = ctx.settings->snapshot();
  if (config->sync_root) {
    // Folder offers are sealed under the session key, so without one the scan is skipped and the
    // poll lists what is already waiting.
    if (const std::optional<crypto::Key32> key = session_key(ctx)) {
      auto found = kf::folder_offers_scan(*config->sync_root, config->device_id, crypto::key_view(*key));
      // A failed scan is passed over: an unreachable sync folder must not hide the files that came
      // over the network.
      if (found.ok())
        for (auto& o : *found) {
          kf::PendingLanOffer offer;
          offer.name = std::move(o.name);
          offer.mime = o.header.mime;
          offer.transfer_id = o.header.transfer_id;
          offer.from_name = o.header.from_name;
          // Has to come before the next line, which moves the bytes away.
          offer.size = o.bytes.size();
          offer.body = std::move(o.bytes);
          // No record is attached, as the offer's own file in the sync folder outlives a restart.
          collected.push_back({std::move(offer), OfferSource::kFolder});
        }
    }
  }
  admit_offers(ctx, std::move(collected));
  return ctx.incoming->list();
}

namespace {

// Removes the outbox file behind an entry that came from the sync folder; failures are ignored.
void take_folder_offer(const LanFileCommandContext& ctx, const IncomingLanFile& entry) {
  // An entry from the network has no file there, so callers can use this for either source without
  // asking.
  if (entry.source != OfferSource::kFolder) return;
  const auto config = ctx.settings->snapshot();
  if (config->sync_root) (void)kf::folder_offer_take(*config->sync_root, config->device_id, entry.offer.transfer_id);
}

// A saved file told everywhere: the log, the transfers list, the pages' "Received ..." dialog.
void report_saved(const LanFileCommandContext& ctx, std::string_view transfer_id, std::string_view from_name,
                  std::uint64_t size, const fs::path& saved) {
  // Both marks end with the save. One left in `given_saves` would make carry_over_save or
  // resume_given_save act on a later receipt of the same id without a new Save.
  ctx.given_saves->remove(transfer_id);
  (void)ctx.save_on_arrival->take(std::string(transfer_id));
  log(ctx, fmt::format("lan file-send: saved incoming file ({} bytes)", size));
  // The name is taken from the saved path and not from the offer, so the list shows the file as it
  // is found on disk.
  note(ctx, {LanReceiptStep::kSaved,
             std::string(transfer_id),
             std::string(from_name),
             saved.filename().string(),
             0,
             size,
             {},
             saved.string()});
  if (ctx.received) ctx.received(saved.filename().string(), saved.string());
}

std::optional<fs::path> save_folder(const LanFileCommandContext& ctx) {
  // The user's own setting wins over the downloads folder. With neither, the callers report an
  // error or leave the save undone.
  std::optional<fs::path> folder = ctx.settings->snapshot()->save_dir;
  if (!folder && ctx.folders) folder = ctx.folders->downloads_dir();
  return folder;
}

// The user's Save of a file still arriving: handed to its receipt, which writes it into the save
// folder as the chunks come and reports it saved once it is whole and checked (a failure or a
// cancel removes its temporary and ends the receipt's row with the reason). False when no
// spooled receipt of the id is under way.
// The report of a Save given while the file arrives, once it is whole and checked.
kf::LiveSave::Saved live_save_report(LanFileCommandContext& ctx, const std::string& id) {
  LanFileCommandContext* c = &ctx;  // the context outlives the service's receipts
  // The id is captured by value because the report runs when the file is whole, long after the
  // call that made it has returned.
  return [c, id](const fs::path& saved, std::string_view from_name, std::uint64_t size) {
    report_saved(*c, id, from_name, size, saved);
    // The page's receiving row ends with the file: it is whole, and saved.
    emit_progress(*c, lan_progress_update(TransferDirection::kReceive, id, {}, {}, size, size));
  };
}

// The answer has three cases: an error when the save could not be begun, true when the receipt has
// taken it over, and false when it has to wait until the file is whole. On false, the callers fall
// back to the `save_on_arrival` mark.
Result<bool> save_while_receiving(LanFileCommandContext& ctx, std::string_view transfer_id, const fs::path& folder) {
  auto inbox = ctx.inbox ? ctx.inbox() : nullptr;
  if (!inbox) return false;
  const std::string id(transfer_id);
  return inbox->save_while_receiving(id, [&](const kf::LanOfferSummary& file) {
    return lan_offer_live_save(folder, file.name, id, live_save_report(ctx, id), ctx.temp_notes);
  });
}

}  // namespace

// A save that fails for a reason the user can mend (a full disk, a folder without access) leaves
// the file waiting, spool file and all; only a name that can never be saved drops it. A file still
// arriving is saved as it arrives: the answer is then empty, the saved path comes with the
// "Received ..." dialog once the file is whole.
CmdResult<std::string> save_incoming_lan_file(LanFileCommandContext& ctx, std::string_view transfer_id) {
  // Declared first so that it is destroyed last, when the locals below have let go of their
  // memory.
  GiveBackAtEnd give_back;  // after the save's chunk buffers and the entry's own bytes
  // Taking the entry out of the list keeps a second Save of the same id from writing it too. If it
  // is not there, the file may still be arriving, and the branch below tries the live save first
  // and the mark after it.
  auto taken = ctx.incoming->take_for_save(transfer_id);
  if (!taken.ok()) {
    const std::optional<fs::path> folder = save_folder(ctx);
    if (!folder) return commands::command_error_from_message("No save folder is configured.");
    auto handed = save_while_receiving(ctx, transfer_id, *folder);
    if (!handed.ok()) return commands::command_error_from_message(handed.error().message());
    if (*handed) {
      // Remembered beyond this receipt: if it breaks off and the sender starts again,
      // carry_over_save or resume_given_save finds the Save here.
      ctx.given_saves->add(transfer_id);
      return std::string();
    }
    // Arriving into memory (no spool folder): saved once whole. Marked before the check, so that
    // a receipt ending in between is found below instead.
    auto inbox = ctx.inbox ? ctx.inbox() : nullptr;
    ctx.save_on_arrival->add(std::string(transfer_id));
    if (inbox && inbox->under_way(std::string(transfer_id))) {
      ctx.given_saves->add(transfer_id);
      return std::string();
    }
    // Taken already: it arrived meanwhile and is saved.
    if (!ctx.save_on_arrival->take(std::string(transfer_id))) return std::string();
    // It may have arrived whole just now.
    (void)take_received_lan_files(ctx);
    // The mark was withdrawn just before, so the call above leaves the file in the list and does
    // not save it itself. If this second try fails as well, the id is neither arriving nor
    // waiting.
    taken = ctx.incoming->take_for_save(transfer_id);
    if (!taken.ok()) return commands::command_error_from_message(taken.error().message());
  }
  // The room the file held stays held until the save has ended: a failed one puts it back.
  struct RoomHeld {
    IncomingLanFiles& list;
    IncomingLanFiles::Ticket ticket;
    ~RoomHeld() { list.release(ticket); }
  } room{*ctx.incoming, taken->held};
  give_back.held(taken->entry.offer.size);
  // Refers into `taken`, so it must not be read once put_back has moved that away. The failing
  // paths below use only the copied `text` after that.
  const IncomingLanFile& entry = taken->entry;
  const std::optional<fs::path> folder = save_folder(ctx);
  // The entry is already out of the list at this point, so it has to go back or the file would be
  // lost to the user.
  if (!folder) {
    ctx.incoming->put_back(std::move(*taken));
    return commands::command_error_from_message("No save folder is configured.");
  }
  auto saved = save_lan_offer_file(*folder, entry.offer.name, entry.offer, ctx.temp_notes);
  if (!saved.ok()) {
    const std::string text = saved.error().message();
    // Compared by text: kUnsafeName must match the message of save_lan_offer_file word for word.
    // If they differed, a file that can never be saved would go back to the list after each try.
    // Its folder offer is removed as well, or the next poll would bring it in again.
    if (text == kUnsafeName)
      take_folder_offer(ctx, entry);
    else
      ctx.incoming->put_back(std::move(*taken));
    return commands::command_error_from_message(text);
  }
  // Only after the save has succeeded, because until then the file in the sync folder may be the
  // one copy that survives a crash.
  take_folder_offer(ctx, entry);
  report_saved(ctx, entry.offer.transfer_id, entry.offer.from_name, entry.offer.size, *saved);
  return saved->string();
}

// True means that the user's earlier Save still stands for this receipt, as a live save or as a
// mark for its arrival. The false answers leave `given_saves` as it is, so a later call can try
// again.
bool carry_over_save(LanFileCommandContext& ctx, std::string_view transfer_id) {
  if (!ctx.given_saves->contains(transfer_id)) return false;
  const std::optional<fs::path> folder = save_folder(ctx);
  if (!folder) return false;
  auto handed = save_while_receiving(ctx, transfer_id, *folder);
  if (!handed.ok()) {
    log(ctx, "lan file-send: the Save given before could not be begun: " + handed.error().message());
    return false;
  }
  // Arriving into memory, or already holding it (a receipt continued with its Save): saved once whole.
  if (!*handed) ctx.save_on_arrival->add(std::string(transfer_id));
  log(ctx, "lan file-send: a file saved before goes on into the save folder");
  return true;
}

// Goes on with the temporary file that an earlier receipt of this id left in the save folder. Null
// means there is nothing to go on with: no Save was given, no temporary is noted, or it could not
// be resumed.
std::unique_ptr<kf::LiveSave> resume_given_save(LanFileCommandContext& ctx, const kf::LanOfferSummary& file,
                                                std::uint32_t chunk_size) {
  if (!ctx.temp_notes || !ctx.given_saves->contains(file.transfer_id)) return nullptr;
  std::optional<NotedTemp> noted = receive_temp_reopen(*ctx.temp_notes, file.transfer_id);
  if (!noted) return nullptr;
  auto resumed = lan_offer_live_save_resume(std::move(*noted), file.name, live_save_report(ctx, file.transfer_id),
                                            chunk_size, file.size);
  if (!resumed.ok()) {
    log(ctx, "lan file-send: the file saved before starts again: " + resumed.error().message());
    return nullptr;
  }
  log(ctx, fmt::format("lan file-send: a file saved before goes on from {} bytes in the save folder",
                       (*resumed)->written()));
  return std::move(*resumed);
}

// Clears both sets, because a Save may be remembered in either or in both: the path for files
// arriving into memory sets the two together.
void forget_given_save(LanFileCommandContext& ctx, std::string_view transfer_id) {
  ctx.given_saves->remove(transfer_id);
  (void)ctx.save_on_arrival->take(std::string(transfer_id));
}

bool drop_incoming_lan_file(LanFileCommandContext& ctx, std::string_view transfer_id) {
  GiveBackAtEnd give_back;
  auto taken = ctx.incoming->take(transfer_id);
  if (taken.ok()) {
    give_back.held(taken->offer.size);
    // Without this the next poll would find the dropped file in the sync folder and list it again.
    take_folder_offer(ctx, *taken);
  }
  return taken.ok();
}

// A file declined while it still arrives stops arriving; nothing of it is kept.
void decline_incoming_lan_file(LanFileCommandContext& ctx, std::string_view transfer_id) {
  // The marks go first. Were one still set when the last chunk came in, take_received_lan_files
  // would save the file the user has just declined.
  forget_given_save(ctx, transfer_id);
  bool declined = drop_incoming_lan_file(ctx, transfer_id);
  // Not in the waiting list, so it may still be arriving; the inbox then ends its receipt.
  if (!declined)
    if (auto inbox = ctx.inbox ? ctx.inbox() : nullptr) declined = inbox->cancel(std::string(transfer_id));
  // Noted only if something was really stopped or dropped, so an unknown id or a second decline
  // writes nothing.
  if (declined) note(ctx, {LanReceiptStep::kDeclined, std::string(transfer_id), {}, {}, 0, 0, {}, {}});
}

namespace {

struct SendPathToDeviceArgs {
  std::string target_device_id;
  std::string path;
  std::optional<std::string> progress_id;
};
// The unnamed pointer only picks the overload by its type and is never read. The quoted names are
// the keys the page sends, so renaming one breaks its calls.
json::RecordSpec kst_record(const SendPathToDeviceArgs*) {
  using A = SendPathToDeviceArgs;
  return json::record("SendPathToDeviceArgs", json::field("targetDeviceId", &A::target_device_id),
                      json::field("path", &A::path), json::field("progressId", &A::progress_id));
}

struct SendBytesToDeviceArgs {
  std::string target_device_id;
  // The whole file travels inside the command's arguments, so it is in memory before the command
  // starts.
  std::vector<std::uint8_t> file_bytes;
  std::string name;
  std::string mime;
};
json::RecordSpec kst_record(const SendBytesToDeviceArgs*) {
  using A = SendBytesToDeviceArgs;
  return json::record("SendBytesToDeviceArgs", json::field("targetDeviceId", &A::target_device_id),
                      json::field("fileBytes", &A::file_bytes), json::field("name", &A::name),
                      json::field("mime", &A::mime));
}

struct SendPathArgs {
  std::string path;
};
json::RecordSpec kst_record(const SendPathArgs*) {
  return json::record("SendPathArgs", json::field("path", &SendPathArgs::path));
}

struct IncomingFileArgs {
  std::string transfer_id;
};
json::RecordSpec kst_record(const IncomingFileArgs*) {
  return json::record("IncomingFileArgs", json::field("transferId", &IncomingFileArgs::transfer_id));
}

}  // namespace

// The entries keep a plain pointer to `ctx`, which therefore has to outlive them. The quoted
// command names are what the page calls. Decline alone is dispatched as kSync; the commands that
// send, poll, save or open a dialog are kAsync.
std::vector<commands::CommandEntry> lan_file_command_entries(LanFileCommandContext& ctx) {
  using commands::command_entry;
  using commands::CommandNoArgs;
  constexpr auto kSync = commands::CommandDispatch::kSync;
  constexpr auto kAsync = commands::CommandDispatch::kAsync;
  LanFileCommandContext* c = &ctx;
  std::vector<commands::CommandEntry> t;
  t.push_back(command_entry<SendPathToDeviceArgs>(
      "send_file_path_to_device", kAsync, [c](const SendPathToDeviceArgs& a) -> CmdStatus {
        return send_file_path_to_device(*c, a.target_device_id, fs::path(a.path), a.progress_id);
      }));
  t.push_back(command_entry<SendBytesToDeviceArgs>(
      "send_file_to_device", kAsync, [c](const SendBytesToDeviceArgs& a) -> CmdStatus {
        // The view points into the decoded arguments and is good only until this call returns.
        return send_file_to_device(*c, a.target_device_id, a.name, a.mime, ByteView(a.file_bytes));
      }));
  t.push_back(command_entry<SendPathArgs>(
      "send_file_path", kAsync,
      [c](const SendPathArgs& a) -> CmdResult<std::string> { return send_file_path(*c, fs::path(a.path)); }));
  t.push_back(command_entry<CommandNoArgs>("send_file", kAsync,
                                           [c](const CommandNoArgs&) -> CmdStatus { return send_file(*c); }));
  t.push_back(command_entry<CommandNoArgs>(
      "poll_incoming_lan_files", kAsync,
      [c](const CommandNoArgs&) -> CmdResult<std::vector<IncomingLanOffer>> { return poll_incoming_lan_files(*c); }));
  t.push_back(command_entry<IncomingFileArgs>(
      "save_incoming_lan_file", kAsync,
      [c](const IncomingFileArgs& a) -> CmdResult<std::string> { return save_incoming_lan_file(*c, a.transfer_id); }));
  t.push_back(
      command_entry<IncomingFileArgs>("decline_incoming_lan_file", kSync, [c](const IncomingFileArgs& a) -> CmdStatus {
        decline_incoming_lan_file(*c, a.transfer_id);
        // Declining has no failure to report: an id that is no longer known counts as declined.
        return commands::cmd_ok();
      }));
  return t;
}

}  // namespace kst::desktop::filesend
