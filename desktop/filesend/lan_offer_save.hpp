#pragma once
// Saving a LAN file offer the user accepted: under the offer's name made safe, in the save
// folder, never over an existing file and never visible under its final name before it is whole
// and flushed. A spooled offer is opened chunk by chunk under its spool key while it is written,
// and a file whose sender sent its digest is checked against it before it gets its name.
//
// The name is a peer's text, so besides the checks every received name passes, its invisible
// and bidirectional characters are dropped first: "invoice\u202Efdp.exe" must not show as a PDF.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/filesend/lan_offer_receive.hpp"
#include "desktop/filesend/receive_temp.hpp"

namespace kst::desktop::filesend {

// The name a received file is saved under, or none ("received file has an unsafe filename").
std::optional<std::string> lan_offer_safe_name(std::string_view name);

// The temporary a Save given while the file still arrives writes into, in `folder`, published
// under the offer's name made safe (never over an existing file); `saved` reports the end. With
// `notes`, the temporary is noted there for the sweep at the next start (receive_temp_note).
Result<std::unique_ptr<::kst::filesend::LiveSave>> lan_offer_live_save(
    const std::filesystem::path& folder, std::string_view name, std::string_view transfer_id,
    ::kst::filesend::LiveSave::Saved saved, const std::optional<std::filesystem::path>& notes = std::nullopt);

// The same Save going on in the temporary `noted` an earlier run of the program was writing
// (LiveSave::resume), published beside it.
Result<std::unique_ptr<::kst::filesend::LiveSave>> lan_offer_live_save_resume(NotedTemp noted, std::string_view name,
                                                                              ::kst::filesend::LiveSave::Saved saved,
                                                                              std::uint32_t chunk_size,
                                                                              std::uint64_t size);

// Answers the saved path. The pending offer and its spool file are left as they are. `notes` as above.
Result<std::filesystem::path> save_lan_offer_file(const std::filesystem::path& folder, std::string_view name,
                                                  const ::kst::filesend::PendingLanOffer& offer,
                                                  const std::optional<std::filesystem::path>& notes = std::nullopt);

}  // namespace kst::desktop::filesend
