#pragma once
// Values a background part leaves for the main window, taken once by the page's next refresh,
// and the password advice the pages ask for while the user types. None of these fails on its own.

#include <optional>
#include <string>
#include <vector>

#include "core/base/guarded.hpp"
#include "core/base/result.hpp"
#include "desktop/account/account_payloads.hpp"
#include "desktop/general/arrivals.hpp"
#include "platform/clipboard.hpp"

namespace kst::desktop::general {

// Each moves the value out, leaving the slot empty; a poisoned slot counts as empty.
std::optional<std::string> take_pending_tab(Guarded<std::optional<std::string>>& slot);
std::optional<account::DeepLinkCode> take_pending_deep_link(Guarded<std::optional<account::DeepLinkCode>>& slot);

// The sentence of the first password rule the text breaks, or none. The text's buffer is wiped
// to its full capacity and emptied before this returns; the answer holds none of it.
std::optional<std::string> password_check(std::string& password);

// Marks a text the program itself just put on the clipboard, so the sync loop does not capture
// that change as the user's clip. One text waits at most; a newer note replaces an older one.
// A poisoned slot is used all the same.
void clipboard_note_own_copy(Guarded<std::optional<std::string>>& slot, std::string_view text);
// The program's own copy of a text (a pairing code, a share link, a web-access code): writes it
// to the clipboard, noted first so the change is never taken for the user's; a failed write takes
// its note back. The clipboard's failure is answered as is.
Status clipboard_write_own_text(platform::Clipboard& clipboard, Guarded<std::optional<std::string>>& slot,
                                std::string_view text);
// The sync loop's side: the waiting text, leaving the slot empty.
std::optional<std::string> own_copy_take(Guarded<std::optional<std::string>>& slot);

}  // namespace kst::desktop::general
