#pragma once
// The pages' commands for files between the user's own devices without an account: a file sent to
// one device over the LAN mesh (or, when that device is not on this network, left as a folder
// offer in the sync folder), the older broadcast of a file to every device through the sync
// engine, and the incoming files waiting here (poll, save, decline). Sends and saves run on the
// blocking pool (asynchronous rows); locks are held only to copy values out.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/clock.hpp"
#include "core/filesend/lan_offer_inbox.hpp"
#include "desktop/commands/command_registry.hpp"
#include "desktop/filesend/given_saves.hpp"
#include "desktop/filesend/incoming_lan_files.hpp"
#include "desktop/filesend/kept_lan_files.hpp"
#include "desktop/filesend/lan_receipt_note.hpp"
#include "desktop/filesend/lan_send.hpp"
#include "desktop/settings/settings_store.hpp"
#include "platform/dialogs.hpp"
#include "platform/known_folders.hpp"

namespace kst::desktop::filesend {

inline constexpr std::uint64_t kDirectSendMax = 2'147'483'648;
inline constexpr std::uint64_t kFolderFallbackMax = 52'428'800;
inline constexpr auto kSendProgressInterval = std::chrono::milliseconds(250);

// Transfer ids, each taken once.
class SaveOnArrival {
 public:
  void add(std::string id) {
    std::lock_guard hold(lock_);
    ids_.insert(std::move(id));
  }
  bool take(const std::string& id) {
    std::lock_guard hold(lock_);
    return ids_.erase(id) > 0;
  }

 private:
  std::mutex lock_;
  std::set<std::string> ids_;
};

// What the commands reach; every pointer outlives them.
struct LanFileCommandContext {
  settings::SettingsStore* settings = nullptr;
  const platform::KnownFolders* folders = nullptr;
  const Clock* clock = nullptr;          // required: the folder offers' time
  platform::Dialogs* dialogs = nullptr;  // none: `send_file` fails
  LanSendParts send;
  // The received LAN offers; none while the service has not started.
  std::function<std::shared_ptr<::kst::filesend::LanOfferInbox>()> inbox;
  std::shared_ptr<IncomingLanFiles> incoming = std::make_shared<IncomingLanFiles>();
  // How the waiting files outlive a quit; without a folder they wait in memory only.
  LanFileKeeping keeping;
  // Held from taking the received files out of the inbox to their entry in the list (each session's
  // arrival and the page's poll take them), so that they are kept in the order they join it.
  std::shared_ptr<std::mutex> arrivals = std::make_shared<std::mutex>();
  // Where a save's temporary in the save folder is noted while it is written, so that the next
  // start removes what a killed program left there (receive_temp_note); none: not noted.
  std::optional<std::filesystem::path> temp_notes;
  // Files the user saved while they arrived into memory: saved as soon as they are whole.
  std::shared_ptr<SaveOnArrival> save_on_arrival = std::make_shared<SaveOnArrival>();
  // Every Save given while a file arrived, until the file is saved, declined or cancelled: a
  // receipt of it that starts again takes it at once.
  std::shared_ptr<GivenSaves> given_saves = std::make_shared<GivenSaves>();
  // An event to the pages (name, JSON payload); a failure is ignored.
  std::function<void(std::string_view event, std::string_view payload)> emit;
  // Hands a file to the running sync engine for every trusted device; false when none runs.
  std::function<bool(std::string name, Bytes bytes)> broadcast_file;
  std::function<void(std::string_view line)> log;
  // The transfers list's record of saves, declines and refusals; none: untold.
  LanReceiptRecorder record;
  // A file the user saved (its name and where it went), for the pages' "Received ..." dialog;
  // none: untold.
  std::function<void(std::string name, std::string path)> received;
};

// The user's texts for sizes: MB of 1,048,576 bytes, a file's size rounded up, a limit down.
std::string direct_send_limit_text(std::uint64_t size);
std::string lan_offer_error_text(std::uint64_t size, std::uint64_t cap);
std::string filesend_offline_limit_message(std::uint64_t size);
std::string lan_send_size_error(std::uint64_t size, std::uint64_t limit);

commands::CmdStatus send_file_path_to_device(LanFileCommandContext& ctx, std::string_view target,
                                             const std::filesystem::path& path,
                                             const std::optional<std::string>& progress_id);
commands::CmdStatus send_file_to_device(LanFileCommandContext& ctx, std::string_view target, std::string_view name,
                                        std::string_view mime, ByteView bytes);
commands::CmdResult<std::string> send_file_path(LanFileCommandContext& ctx, const std::filesystem::path& path);
commands::CmdStatus send_file(LanFileCommandContext& ctx);

// Moves the offers the inbox received into the waiting files, whether or not a page polls: the
// offers taken, oldest first (a refused one is told as the poll tells it). One the user already
// saved while it arrived is saved now, and not among them.
std::vector<IncomingLanOffer> take_received_lan_files(LanFileCommandContext& ctx);
// The files the last run kept waiting come back into the list (once, as soon as their key is
// there), each a row of the transfers list again.
void restore_kept_lan_files(LanFileCommandContext& ctx);
std::vector<IncomingLanOffer> poll_incoming_lan_files(LanFileCommandContext& ctx);
commands::CmdResult<std::string> save_incoming_lan_file(LanFileCommandContext& ctx, std::string_view transfer_id);
// A receipt of `transfer_id` has just started: when the user gave it a Save before (an earlier
// receipt of it broke off, or either device restarted), the Save is handed to this one at once
// (into memory: it is saved once whole); whether it was. A Save that cannot be begun (no save
// folder) is not, and the card asks again.
bool carry_over_save(LanFileCommandContext& ctx, std::string_view transfer_id);
// A receipt of `transfer_id` is about to start with nothing of it in memory: the Save the user
// gave it before this program was last stopped goes on in the temporary that run was writing,
// when one is there. None: the receipt starts from its first chunk.
std::unique_ptr<::kst::filesend::LiveSave> resume_given_save(LanFileCommandContext& ctx,
                                                             const ::kst::filesend::LanOfferSummary& file,
                                                             std::uint32_t chunk_size);
// The file is over for this device (the sender took it back, this device's user cancelled it): a
// Save given to it is forgotten.
void forget_given_save(LanFileCommandContext& ctx, std::string_view transfer_id);
void decline_incoming_lan_file(LanFileCommandContext& ctx, std::string_view transfer_id);
// Takes a waiting file out unsaved (its spool file and any folder offer behind it go); whether
// there was one. Nothing is recorded.
bool drop_incoming_lan_file(LanFileCommandContext& ctx, std::string_view transfer_id);

std::vector<commands::CommandEntry> lan_file_command_entries(LanFileCommandContext& ctx);

}  // namespace kst::desktop::filesend
