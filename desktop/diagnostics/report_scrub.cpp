/*
 * Turns text and JSON into copies in which profile folders, user and device names, URL user info,
 * e-mail addresses, public IP addresses and long token-like runs give way to short placeholders. A
 * ReportScrubber is built first from the settings, the home folder, the host name and peer names;
 * report_scrub_text then runs a chain of passes, each over the output of the one before, in an
 * order that matters. report_scrub_json applies that chain to the string values of a tree.
 * report_text_is_private and report_value_prune need no scrubber: they find and remove strings
 * that still look private. No state is kept between calls.
 */
#include "desktop/diagnostics/report_scrub.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "core/base/bytes.hpp"
#include "core/base/encoding.hpp"
#include "core/base/utf8.hpp"
#include "core/crypto/sha256.hpp"
#include "core/web/web_addresses.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/settings/device_name.hpp"
#include "desktop/settings/unicode_space.hpp"
#include "platform/host_name.hpp"

namespace kst::desktop::diagnostics {
namespace {

// Counted in bytes, after trimming. A shorter path such as "/ab" would match inside too many
// unrelated paths.
constexpr std::size_t kPathMinBytes = 4;
// Counted in characters, not bytes, so a name of three two-byte letters is long enough.
constexpr std::size_t kTermMinChars = 3;
// A run of exactly 40 is already hidden, so a SHA-1 in hex goes, while a UUID of 36 characters
// with its hyphens stays.
constexpr std::size_t kBlobMinChars = 40;
// The farthest, in bytes, that a user name with spaces is followed to its separator or stop
// character in a Windows path; beyond it the name is cut at its first space.
constexpr std::size_t kWindowsNameWithSpacesMax = 64;

// Unlike std::isalpha and its kin, these do not depend on the locale and accept a negative char,
// so a byte of a character beyond ASCII belongs to none of the classes.
bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_alnum(char c) { return ascii_alpha(c) || ascii_digit(c); }
bool ascii_hex(char c) { return ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_one_of(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

std::string ascii_lowered(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

// Equal lengths fall back to byte order, which puts equal strings side by side; the std::unique
// calls after the sorts rely on that.
bool longest_first(std::string_view a, std::string_view b) {
  return a.size() != b.size() ? a.size() > b.size() : a < b;
}

// Works from left to right and never looks again at what it wrote. An empty `what` must return
// early: it would be found at `from` each time and the loop would not advance.
std::string replace_all(std::string_view text, std::string_view what, std::string_view with) {
  if (what.empty() || text.find(what) == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(what, from)) != std::string_view::npos; from = at + what.size()) {
    out.append(text.substr(from, at - from));
    out.append(with);
  }
  out.append(text.substr(from));
  return out;
}

// Gives an offset into the whole of `text`, not one counted from `from`. A `from` too close to the
// end for the needle gives npos.
std::size_t find_ascii_nocase(std::string_view text, std::string_view needle, std::size_t from) {
  if (needle.empty() || text.size() < needle.size()) return std::string_view::npos;
  for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
    bool same = true;
    for (std::size_t k = 0; k < needle.size() && same; ++k) same = ascii_lower(text[i + k]) == ascii_lower(needle[k]);
    if (same) return i;
  }
  return std::string_view::npos;
}

// A byte of a word: an ASCII letter or digit, "_", or a byte of a character beyond ASCII.
bool word_byte(char c) { return ascii_alnum(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80; }

// Whether `term` at `at` stands as a whole word of `text`: no word byte runs on into it at an end
// where the term itself begins or ends with one ("dev" is not in "developer"). A folder of a path
// between two separators ("/dev/" of "/dev/sda") is a path, not a name.
bool whole_word_at(std::string_view text, std::size_t at, std::string_view term) {
  // `term` must not be empty, since front() and back() are read; replace_terms skips empty terms
  // before it calls this.
  const std::size_t end = at + term.size();
  if (word_byte(term.front()) && at > 0 && word_byte(text[at - 1])) return false;
  if (word_byte(term.back()) && end < text.size() && word_byte(text[end])) return false;
  // The folder rule needs a neighbour on both sides: "dev" in "/dev/sda" is left alone, but in
  // "/dev" at the very end of the text it counts as a name.
  if (at > 0 && end < text.size()) {
    const char before = text[at - 1];
    const bool url = at > 1 && before == '/' && text[at - 2] == '/';  // "//dev/": a host, not a folder
    if ((before == '/' || before == '\\') && text[end] == before && !url) return false;
  }
  return true;
}

// Where a label stands in `text` at `at` ("device-" and six lowercase hex digits, as a word): its
// length, 0 when none does.
std::size_t label_length_at(std::string_view text, std::size_t at) {
  constexpr std::string_view kPrefix = "device-";
  constexpr std::size_t kLength = kPrefix.size() + 6;
  if (at + kLength > text.size() || text.substr(at, kPrefix.size()) != kPrefix) return 0;
  if (at > 0 && word_byte(text[at - 1])) return 0;
  for (std::size_t i = at + kPrefix.size(); i < at + kLength; ++i)
    if (!ascii_digit(text[i]) && (text[i] < 'a' || text[i] > 'f')) return 0;
  // A seventh word byte makes it some other word: "device-ba7816" is a label of 13 bytes,
  // "device-ba78160" is none.
  if (at + kLength < text.size() && word_byte(text[at + kLength])) return 0;
  return kLength;
}

// Sizes are compared first because std::equal, given only the start of `b`, reads as many bytes
// from it as `a` has.
bool same_ascii_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// Every whole-word occurrence of a term, its ASCII letters in either case ("DESK A" is "Desk A"),
// becomes its label, in one pass from the left: at each place the first term of the list (longest
// first) that stands there. What a replacement wrote is never looked at again, and a label already
// in the text is passed over whole, so a name that is a word of the labels ("device") cannot
// rewrite them.
std::string replace_terms(std::string_view text, const std::vector<std::pair<std::string, std::string>>& terms) {
  if (terms.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t label_end = 0;  // the end of the next label in the text at or after `i`, once found
  std::size_t label_at = std::string_view::npos;
  std::size_t i = 0;
  while (i < text.size()) {
    // The next label is searched for only once `i` has passed the known one, so the text is not
    // searched again at each byte. When no label is left, label_at stays npos and the search is
    // repeated from `i`.
    if (label_at == std::string_view::npos || label_at < i) {
      label_at = i;
      while ((label_at = text.find("device-", label_at)) != std::string_view::npos &&
             label_length_at(text, label_at) == 0)
        ++label_at;
      label_end = label_at == std::string_view::npos ? 0 : label_at + label_length_at(text, label_at);
    }
    const std::pair<std::string, std::string>* hit = nullptr;
    // The list is sorted longest first, so "Ann's Laptop" is tried before "Ann" and the shorter
    // name cannot leave the rest of the longer one behind.
    for (const auto& term : terms) {
      const std::string& t = term.first;
      // Cheap tests come first. The size is compared by subtraction, which cannot wrap because `i`
      // is below text.size() here.
      if (t.empty() || t.size() > text.size() - i || ascii_lower(text[i]) != ascii_lower(t.front())) continue;
      if (!same_ascii_nocase(text.substr(i, t.size()), t) || !whole_word_at(text, i, t)) continue;
      // A name may cover a label whole, never end inside one.
      if (label_at != std::string_view::npos && i + t.size() > label_at && i + t.size() < label_end) continue;
      hit = &term;
      break;
    }
    // With the term "device" and the text "device-ba7816", the term would end at 6, inside the
    // label that ends at 13, so there is no hit and all 13 bytes are copied at once.
    if (!hit && i == label_at) {
      out.append(text.substr(i, label_end - i));
      i = label_end;
    } else if (hit) {
      // Folding ASCII case keeps the byte count, so the stretch matched in the text is as long as
      // the term even when its case differs.
      out.append(hit->second);
      i += hit->first.size();
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

// Replaces what stands before the "@" in the authority of a URL with "<user>" and keeps the host,
// so a report still tells which server was meant.
std::string scrub_url_user_info(std::string_view text) {
  if (text.find("://") == std::string_view::npos) return std::string(text);
  // The authority ends at "/", "?" or "#", or at a space, quote or closing bracket of the
  // surrounding text. An "@" later in the path is therefore not taken for user info.
  constexpr std::string_view kAuthorityEnds = "\t\n\r \"#')],/>?`|";
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t at; (at = text.find("://", from)) != std::string_view::npos;) {
    const std::size_t begin = at + 3;
    out.append(text.substr(from, begin - from));
    std::size_t end = begin;
    while (end < text.size() && !is_one_of(text[end], kAuthorityEnds)) ++end;
    const std::string_view authority = text.substr(begin, end - begin);
    // The last "@" counts, as a password may hold one itself: "ann:p@ss@host" becomes
    // "<user>@host", where the first "@" would have left "ss" visible.
    const std::size_t last_at = authority.rfind('@');
    if (last_at == std::string_view::npos) {
      out.append(authority);
    } else {
      out.append("<user>");
      out.append(authority.substr(last_at));
    }
    from = end;
  }
  out.append(text.substr(from));
  return out;
}

bool email_local_char(char c) { return ascii_alnum(c) || is_one_of(c, "%+-._"); }
bool email_domain_char(char c) { return ascii_alnum(c) || c == '-' || c == '.'; }

// Starts from each "@" and grows outward: left over the local part, right over the domain. Dots
// and hyphens at the domain's end are given back, so a full stop closing a sentence survives.
std::string scrub_emails(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;  // text before this is in `out`; no local part reaches back past it
  std::size_t pos = 0;
  while ((pos = text.find('@', pos)) != std::string_view::npos) {
    std::size_t local = pos;
    while (local > copied && email_local_char(text[local - 1])) --local;
    std::size_t domain_end = pos + 1;
    while (domain_end < text.size() && email_domain_char(text[domain_end])) ++domain_end;
    while (domain_end > pos + 1 && (text[domain_end - 1] == '-' || text[domain_end - 1] == '.')) --domain_end;
    const std::string_view domain = text.substr(pos + 1, domain_end - pos - 1);
    const std::size_t dot = domain.rfind('.');
    bool address = local < pos && dot != std::string_view::npos;
    if (address) {
      const std::string_view top = domain.substr(dot + 1);
      address = top.size() >= 2 && std::all_of(top.begin(), top.end(), ascii_alpha);
    }
    if (!address) {
      // Nothing is copied here; the text since `copied` is carried over with the next address
      // found or by the final append.
      ++pos;
      continue;
    }
    out.append(text.substr(copied, local - copied));
    out.append("<email>");
    copied = pos = domain_end;
  }
  out.append(text.substr(copied));
  return out;
}

// Accepts only four decimal numbers from 0 to 255 joined by dots and filling the whole of `s`;
// leading zeros are refused, so "010" is no valid part.
std::optional<std::array<int, 4>> dotted_quad(std::string_view s) {
  std::array<int, 4> parts{};
  std::size_t i = 0;
  for (int n = 0; n < 4; ++n) {
    if (n > 0) {
      if (i >= s.size() || s[i] != '.') return std::nullopt;
      ++i;
    }
    const std::size_t start = i;
    // Reading stops after four digits: enough to see that a part is too long, and few enough that
    // `value` stays at 9999 or less and cannot overflow.
    int value = 0;
    while (i < s.size() && ascii_digit(s[i]) && i - start < 4) value = value * 10 + (s[i++] - '0');
    const std::size_t len = i - start;
    if (len == 0 || len > 3 || (len > 1 && s[start] == '0') || value > 255) return std::nullopt;
    parts[static_cast<std::size_t>(n)] = value;
  }
  if (i != s.size()) return std::nullopt;
  return parts;
}

// False for ranges that identify no one on the internet: private, loopback, carrier-shared,
// link-local, multicast and broadcast. In the 100 block only second numbers 64 to 127 are shared,
// so 100 followed by 100 stays readable and 100 followed by 128 is hidden.
bool ipv4_public(const std::array<int, 4>& a) {
  if (a[0] == 10 || a[0] == 127 || a[0] == 0) return false;
  if (a[0] == 100 && a[1] >= 64 && a[1] <= 127) return false;
  if (a[0] == 172 && a[1] >= 16 && a[1] <= 31) return false;
  if (a[0] == 192 && a[1] == 168) return false;
  if (a[0] == 169 && a[1] == 254) return false;
  if (a[0] >= 224 && a[0] <= 239) return false;
  if (a == std::array<int, 4>{255, 255, 255, 255}) return false;
  return true;
}

// The system parser has the last word: text it refuses is not an address and stays. It needs a
// terminated string, hence the copy of the view.
bool ipv6_public(std::string_view s) {
  in6_addr addr{};
  const std::string text(s);
  if (::inet_pton(AF_INET6, text.c_str(), &addr) != 1) return false;
  const std::uint8_t* b = addr.s6_addr;
  if (b[0] == 0xff) return false;                           // multicast
  if ((b[0] & 0xfe) == 0xfc) return false;                  // unique local
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return false;  // link local
  // Ten leading zero bytes may mean an IPv4 address carried inside IPv6, as in "::ffff:a.b.c.d" or
  // "::a.b.c.d". Its last four bytes are then judged by the IPv4 rules, so a private address stays
  // readable in this form too.
  if (std::all_of(b, b + 10, [](std::uint8_t x) { return x == 0; })) {
    const bool mapped = b[10] == 0xff && b[11] == 0xff;
    const bool compatible = b[10] == 0 && b[11] == 0;
    if (compatible && std::all_of(b + 10, b + 15, [](std::uint8_t x) { return x == 0; }) && b[15] <= 1)
      return false;  // :: and ::1
    if (mapped || compatible) return ipv4_public({b[12], b[13], b[14], b[15]});
  }
  return true;
}

// A scanned run: its first `address` bytes become "<ip>" when `hide`, the rest (trailing dots or a
// colon the address did not take) stays.
void append_run(std::string& out, std::string_view run, std::size_t address, bool hide) {
  if (!hide) {
    out.append(run);
    return;
  }
  out.append("<ip>");
  out.append(run.substr(address));
}

// Takes each longest run of hex digits, colons and dots as one possible address. Ordinary words
// made of such letters also form runs, but without colons they are copied unchanged.
std::string scrub_ipv6(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (!(ascii_hex(c) || c == ':' || c == '.')) {
      out.push_back(c);
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && (ascii_hex(text[end]) || text[end] == ':' || text[end] == '.')) ++end;
    std::string_view run = text.substr(i, end - i);
    while (!run.empty() && run.back() == '.') run.remove_suffix(1);
    // A single closing colon is punctuation, as before an error message; a closing "::" belongs to
    // the address and is kept.
    if (run.size() > 1 && run.back() == ':' && run[run.size() - 2] != ':') run.remove_suffix(1);
    const auto colons = static_cast<std::size_t>(std::count(run.begin(), run.end(), ':'));
    // A full address has seven colons and a shortened one has "::". A time such as "12:30:45" has
    // two colons and no "::", so it is never parsed.
    const bool candidate = colons >= 2 && (run.find("::") != std::string_view::npos || colons == 7);
    append_run(out, text.substr(i, end - i), run.size(), candidate && ipv6_public(run));
    i = end;
  }
  return out;
}

std::string scrub_ipv4(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char before = i == 0 ? 0 : static_cast<unsigned char>(text[i - 1]);
    const bool starts =
        ascii_digit(text[i]) && (i == 0 || (before < 0x80 && before != '.' && !ascii_alnum(static_cast<char>(before))));
    if (!starts) {
      out.push_back(text[i++]);
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && (ascii_digit(text[end]) || text[end] == '.')) ++end;
    std::string_view run = text.substr(i, end - i);
    while (!run.empty() && run.back() == '.') run.remove_suffix(1);
    // Exactly three dots are required, so a version of five numbers is not cut into an address and
    // a remainder.
    const auto quad = std::count(run.begin(), run.end(), '.') == 3 ? dotted_quad(run) : std::nullopt;
    append_run(out, text.substr(i, end - i), run.size(), quad && ipv4_public(*quad));
    i = end;
  }
  return out;
}

// Covers both the standard and the URL-safe base64 alphabets. "<", ">" and "~" are not in it, so
// the placeholders of earlier passes end a run and are not swallowed by it.
bool blob_char(char c) { return ascii_alnum(c) || is_one_of(c, "+-/_"); }

std::string scrub_blobs(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (!blob_char(text[i])) {
      out.push_back(text[i++]);
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && blob_char(text[end])) ++end;
    // Base64 padding is taken along with a hidden run; "=" is no blob character, so after a short
    // run it is copied as ordinary text.
    if (end - i >= kBlobMinChars) {
      while (end < text.size() && text[end] == '=') ++end;
      out.append("<blob>");
    } else {
      out.append(text.substr(i, end - i));
    }
    i = end;
  }
  return out;
}

std::string trimmed(std::string_view s) { return std::string(settings::trim_unicode_space(s)); }

}  // namespace

// The same text gives the same label in each report. Three bytes make the six hex digits that
// label_length_at looks for, so the two must change together.
std::string anonymous_device_label(std::string_view text) {
  const auto digest = crypto::core_sha256(as_bytes(text));
  return "device-" + hex_encode(ByteView(digest.data(), 3));
}

std::vector<std::pair<std::string, std::string>> report_scrub_terms(const std::vector<std::string>& raw) {
  std::vector<std::pair<std::string, std::string>> terms;
  for (const auto& r : raw) {
    std::string t = trimmed(r);
    if (utf8::count(t) < kTermMinChars) continue;
    // The label is made before `t` is moved into the list, as the moved-from string no longer
    // holds the name.
    std::string label = anonymous_device_label(t);
    terms.emplace_back(std::move(t), std::move(label));
  }
  // Sorting by name alone is enough for the unique step: equal names have equal labels, so
  // duplicates are equal pairs next to each other.
  std::sort(terms.begin(), terms.end(), [](const auto& a, const auto& b) { return longest_first(a.first, b.first); });
  terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
  return terms;
}

ReportScrubber report_scrubber_new(const std::vector<std::string>& paths, const std::vector<std::string>& raw_terms) {
  ReportScrubber s;
  for (const auto& p : paths) {
    // Without its trailing separator a folder also matches where the text names it without one. A
    // path of separators alone ends up empty and is dropped; kept, it would turn each slash into
    // "~".
    std::string path = trimmed(p);
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    if (path.size() < kPathMinBytes) continue;
    // Text that went through JSON holds the path with doubled backslashes, which the plain form
    // would not match. The twin is built before `path` is moved away.
    if (path.find('\\') != std::string::npos) s.paths.push_back(replace_all(path, "\\", "\\\\"));
    s.paths.push_back(std::move(path));
  }
  // Longest first, so a folder inside another is replaced as a whole: if "/home/ann" went before
  // "/home/ann/work", the latter would never match and "~/work" would remain.
  std::sort(s.paths.begin(), s.paths.end(), longest_first);
  s.paths.erase(std::unique(s.paths.begin(), s.paths.end()), s.paths.end());
  s.terms = report_scrub_terms(raw_terms);
  return s;
}

// A path that is not valid UTF-8 or has under 4 bytes after trimming is left out. The home folder
// and USERPROFILE may be the same, so duplicates are removed.
std::vector<std::string> report_user_profile_terms(const std::optional<std::filesystem::path>& home) {
  std::vector<std::string> out;
  const auto keep = [&](const std::string& p) {
    if (utf8::valid(p) && settings::trim_unicode_space(p).size() >= kPathMinBytes) out.push_back(p);
  };
  if (home) keep(home->string());
  if (const char* profile = std::getenv("USERPROFILE")) keep(profile);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

ReportScrubber report_scrub_terms_collect(const settings::AppConfig& config,
                                          const std::optional<std::filesystem::path>& home,
                                          const std::vector<std::string>& peer_names,
                                          const std::optional<std::string>& host) {
  // Empty, short and repeated names may be added freely here, as report_scrub_terms drops them.
  std::vector<std::string> raw{config.device_name, settings::device_display_name(config, host)};
  // The host name reaches the log as itself ("host <label>.local"), not only as the shown name.
  if (host && utf8::valid(*host)) {
    raw.push_back(*host);
    // With no dot in the host name, find gives npos and substr returns the whole name again; the
    // duplicate is removed later.
    raw.push_back(host->substr(0, host->find('.')));
  }
  for (const auto& d : config.trusted_devices) raw.push_back(d.name);
  raw.insert(raw.end(), peer_names.begin(), peer_names.end());
  // The names the program falls back to are no one's: "device-…" in their place would only hide
  // what kind of device wrote the line.
  std::erase(raw, std::string(settings::kFallbackDeviceName));
  // Each name also reaches the log as the web page's host label made from it ("Ann's Laptop" is
  // served as anns-laptop.local); the label made from no usable letter is the program's own.
  const std::size_t names = raw.size();
  // Runs only to the count taken before the loop, as the loop itself appends labels and those need
  // no label of their own. An index is used because push_back may move the elements.
  for (std::size_t i = 0; i < names; ++i) {
    std::string label = ::kst::web::web_host_label(raw[i]);
    if (label != ::kst::web::kWebHostLabelFallback && label != raw[i]) raw.push_back(std::move(label));
  }
  return report_scrubber_new(report_user_profile_terms(home), raw);
}

ReportScrubber report_scrub_terms_collect(const settings::AppConfig& config,
                                          const std::optional<std::filesystem::path>& home,
                                          const std::vector<std::string>& peer_names) {
  return report_scrub_terms_collect(config, home, peer_names, platform::host_name());
}

// The marker carries its own separators, as in "/home/", and the name runs from there to
// `separator`, a stop character, a space or the end of the text. The text after the name is kept,
// so "/home/ann/x" becomes "~/x".
std::string report_scrub_user_folder(std::string_view text, std::string_view marker, std::string_view separator) {
  std::size_t p = find_ascii_nocase(text, marker, 0);
  if (p == std::string_view::npos) return std::string(text);
  constexpr std::string_view kStops = "\t\n\r\"'),;>]`|}";
  const bool windows = !separator.empty() && separator.front() == '\\';
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  while (p != std::string_view::npos) {
    std::size_t copy_end = p;
    // "C:\Users\ann\x" becomes "~\x", not "C:~\x". Looking back no farther than `from` keeps the
    // drive out of text already dealt with.
    if (windows && p - from >= 2 && text[p - 1] == ':' && ascii_alpha(text[p - 2])) copy_end -= 2;  // the drive
    out.append(text.substr(from, copy_end - from));
    out.push_back('~');
    const std::size_t name = p + marker.size();
    const std::string_view rest = text.substr(name);
    const std::size_t s = rest.find(separator);
    const std::size_t t = rest.find_first_of(kStops);
    const std::size_t b = rest.find(' ');
    std::size_t e = rest.size();
    // With neither a separator nor a stop character ahead, the name ends at the first space or,
    // without one, at the end of the text.
    if (s == std::string_view::npos && t == std::string_view::npos) {
      if (b != std::string_view::npos) e = b;
    } else {
      // npos is the largest value, so min picks whichever was found. In "Ann Lee\x" the space is
      // at 3 and the separator at 7: a Windows path takes all 7 bytes. In "/home/ann gone, bye"
      // the name ends at the space, giving "~ gone, bye".
      const std::size_t f = std::min(s, t);
      e = (b != std::string_view::npos && b < f) ? (windows && f <= kWindowsNameWithSpacesMax ? f : b) : f;
    }
    // The search goes on at the separator, not after it, so that one separator can also open the
    // next marker.
    from = name + e;
    p = find_ascii_nocase(text, marker, from);
  }
  out.append(text.substr(from));
  return out;
}

std::string report_scrub_text(const ReportScrubber& scrubber, std::string_view text) {
  std::string out(text);
  // Known folders go first, while they are still whole; the user-folder passes would rewrite their
  // beginnings and they would no longer match.
  for (const auto& path : scrubber.paths) out = replace_all(out, path, "~");
  // The doubled-backslash form must go before the single one. The single marker also matches
  // inside doubled text, where the next backslash would end the name at length 0 and leave the
  // real name standing.
  out = report_scrub_user_folder(out, "\\\\Users\\\\", "\\\\");
  out = report_scrub_user_folder(out, "\\Users\\", "\\");
  out = report_scrub_user_folder(out, "/Users/", "/");
  out = report_scrub_user_folder(out, "/home/", "/");
  out = replace_terms(out, scrubber.terms);
  out = scrub_url_user_info(out);
  out = scrub_emails(out);
  // IPv6 goes first so that an address with an IPv4 tail is replaced whole and not only in its
  // last part.
  out = scrub_ipv6(out);
  out = scrub_ipv4(out);
  // Last, because "/" is a blob character: run earlier, this pass could swallow long paths and URL
  // parts that the others shorten to something readable.
  return scrub_blobs(out);
}

// Builds a new tree of the same shape. Member names are copied as they stand; numbers, booleans
// and null come back unchanged.
json::Value report_scrub_json(const ReportScrubber& scrubber, const json::Value& value) {
  if (const auto* s = value.if_string()) return report_scrub_text(scrubber, *s);
  if (const auto* a = value.if_array()) {
    json::Array out;
    out.reserve(a->size());
    for (const auto& v : *a) out.push_back(report_scrub_json(scrubber, v));
    return out;
  }
  if (const auto* o = value.if_object()) {
    json::Object out;
    for (const auto& m : *o) out.set(m.key, report_scrub_json(scrubber, m.value));
    return out;
  }
  return value;
}

// Looser than replace_terms: a listed word counts anywhere, even inside a longer one. The
// single-backslash marker also finds doubled text, which contains it. An empty listed word is
// skipped, as it would be found in any text.
bool report_text_is_private(std::string_view text, const std::vector<std::string>& listed) {
  const std::string lower = ascii_lowered(text);
  for (std::string_view marker : {"/users/", "/home/", "\\users\\"})
    if (lower.find(marker) != std::string::npos) return true;
  return std::any_of(listed.begin(), listed.end(), [&](const std::string& l) {
    return !l.empty() && lower.find(ascii_lowered(l)) != std::string::npos;
  });
}

// Removes strings from the arrays and objects that hold them, so a string passed as the root
// stays. A container that loses all its content remains as an empty one.
void report_value_prune(json::Value& value, const std::vector<std::string>& listed) {
  const auto is_private = [&](const json::Value& v) {
    const auto* s = v.if_string();
    return s && report_text_is_private(*s, listed);
  };
  if (auto* a = value.if_array()) {
    std::erase_if(*a, is_private);
    for (auto& v : *a) report_value_prune(v, listed);
  } else if (auto* o = value.if_object()) {
    // The object is rebuilt from the members to keep, in their order, and then replaces the old
    // one; each member is copied because the loop only reads it.
    json::Object kept;
    for (const auto& m : *o) {
      if (is_private(m.value)) continue;
      json::Value v = m.value;
      report_value_prune(v, listed);
      kept.set(m.key, std::move(v));
    }
    *o = std::move(kept);
  }
}

}  // namespace kst::desktop::diagnostics
