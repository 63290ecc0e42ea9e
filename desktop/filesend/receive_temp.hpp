#pragma once
// The temporary a received file is written to before it is published under its final name:
// ".kestralon-<transfer id>.part" in the target folder, created exclusively (an existing file is
// never opened), then ".kestralon-<transfer id>-2.part" and on while a name is taken — a partial
// file a crash left, or a second receive of the same transfer. Two receives never share one, even
// within the same moment. An id that could not be a file name part (from another device) is
// replaced by "received".

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "core/base/result.hpp"

namespace kst::desktop::filesend {

struct ReceiveTemp {
  std::filesystem::path path;
  int fd = -1;  // open for writing, mode 0600; the caller closes it
};

Result<ReceiveTemp> receive_temp_create(const std::filesystem::path& folder, std::string_view transfer_id);

// A LAN receipt's temporary sits in the user's save folder, where a kill would leave it for good.
// So while it is written it is held locked through `fd`, and a note in `notes` (the program's own
// folder) names it; the note's path is the owner's to remove once the temporary is published or
// removed. An internet receive's temporary, which a later start resumes, takes no note.
Result<std::filesystem::path> receive_temp_note(const std::filesystem::path& notes, const ReceiveTemp& temp);

// At start: removes the temporaries the notes in `notes` name (a temporary still locked is being
// written by a live process and stays), and the notes of those gone, but those of the transfers
// `spared` (by id) last written at or after `spared_since_ms` (wall milliseconds): a Save the user
// gave whose sender may yet continue the transfer into it. How many, how large.
struct ReceiveTempSweep {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};
ReceiveTempSweep receive_temp_sweep(const std::filesystem::path& notes,
                                    const std::function<bool(std::string_view transfer_id)>& spared = {},
                                    std::int64_t spared_since_ms = 0);

// The temporary of transfer `transfer_id` a note in `notes` names that no live process writes,
// open for reading and writing and locked, with its note: a receipt goes on writing into it. None
// when there is none.
struct NotedTemp {
  ReceiveTemp temp;
  std::filesystem::path note;
};
std::optional<NotedTemp> receive_temp_reopen(const std::filesystem::path& notes, std::string_view transfer_id);

}  // namespace kst::desktop::filesend
