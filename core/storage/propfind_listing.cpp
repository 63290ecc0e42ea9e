/*
 * Collects the names of the non-collection members from a WebDAV PROPFIND answer while it arrives,
 * without building a document tree. `feed` turns each piece into valid UTF-8 and pushes it into
 * libxml2, whose callbacks in `Sax` follow the element depth and gather one `response` at a time.
 * When a `response` closes, the last segment of its href goes to `keep`. The first error stays in
 * `error_`, makes later `feed` calls return false and is what `finish` returns; `finish` comes
 * last and moves the names out.
 */
#include "core/storage/propfind_listing.hpp"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <cstring>
#include <memory>

#include "core/base/hex_digit.hpp"
#include "core/base/utf8.hpp"

namespace kst::storage {

namespace {

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A "%" without two hex digits after it is kept as it stands: "a%20b" becomes "a b", while
    // "%zz" and a trailing "%4" are unchanged.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_digit_value(s[i + 1]);
      int lo = hex_digit_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// Swallows libxml2's error reports; `feed` and `finish` go by the parser's return code instead.
void propfind_xml_quiet(void*, xmlErrorPtr) {}

bool dav_element(const xmlChar* local, const xmlChar* uri, const char* want) {
  if (local == nullptr || std::strcmp(reinterpret_cast<const char*>(local), want) != 0) return false;
  // The namespace address is compared, not the prefix, so a server may choose any prefix. Elements
  // without a namespace are accepted too.
  return uri == nullptr || std::strcmp(reinterpret_cast<const char*>(uri), "DAV:") == 0;
}

// The length of the longest prefix of `s` that does not end inside a UTF-8 sequence.
std::size_t utf8_whole_prefix(std::string_view s) {
  const std::size_t n = s.size();
  for (std::size_t back = 1; back <= 4 && back <= n; ++back) {
    const auto c = static_cast<unsigned char>(s[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    // The lead byte tells how long its sequence should be. For a piece ending in E2 82, the second
    // step back finds E2 with a length of 3 > 2, so both bytes wait for the next piece. Four
    // continuation bytes in a row are no valid ending and are passed on whole.
    const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return len > back ? n - back : n;
  }
  return n;
}

}  // namespace

// Parse state for the `response` being read. A depth of -1 never equals a real one, so an element
// that is not open cannot match in `end`.
struct PropfindNameReader::Sax {
  PropfindNameReader* owner = nullptr;
  // Depth of the next element, and of the open `response`, `href`, `resourcetype` (-1: none).
  int depth = 0, response_depth = -1, href_depth = -1, type_depth = -1;
  bool is_collection = false, have_href = false;
  std::string href;

  static void start(void* user, const xmlChar* local, const xmlChar*, const xmlChar* uri, int, const xmlChar**, int,
                    int, const xmlChar**) {
    // The parser was created without user data, so libxml2 passes its own context here, and
    // `_private` leads back to this state.
    auto& x = *static_cast<Sax*>(static_cast<xmlParserCtxtPtr>(user)->_private);
    // `d` is the element's own depth. In a usual answer `multistatus` is 0, `response` 1, `href`
    // 2, `resourcetype` 4 and `collection` 5.
    const int d = x.depth++;
    if (x.response_depth < 0) {
      if (dav_element(local, uri, "response")) {
        x.response_depth = d;
        x.is_collection = x.have_href = false;
        x.href.clear();
      }
    } else if (d == x.response_depth + 1 && dav_element(local, uri, "href")) {
      // Only an href directly below `response` names the member; those nested deeper belong to
      // properties.
      x.have_href = true;
      x.href_depth = d;
    } else if (x.type_depth >= 0 && d == x.type_depth + 1 && dav_element(local, uri, "collection")) {
      x.is_collection = true;
    } else if (dav_element(local, uri, "resourcetype")) {
      x.type_depth = d;
    }
  }
  static void end(void* user, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto& x = *static_cast<Sax*>(static_cast<xmlParserCtxtPtr>(user)->_private);
    // Counting down first gives the same depth that `start` saw for this element.
    const int d = --x.depth;
    if (d == x.href_depth) {
      x.href_depth = -1;
    } else if (d == x.type_depth) {
      x.type_depth = -1;
    } else if (d == x.response_depth) {
      // Decided only at the closing tag, because the resource type usually follows the href.
      // Collections, the listed folder itself among them, are skipped.
      if (x.have_href && !x.is_collection) x.owner->keep(href_last_segment(x.href));
      x.response_depth = -1;
    }
  }
  // libxml2 may deliver one href's text in several calls, so the pieces are appended.
  static void text(void* user, const xmlChar* chars, int len) {
    auto& x = *static_cast<Sax*>(static_cast<xmlParserCtxtPtr>(user)->_private);
    if (x.href_depth >= 0 && len > 0)
      x.href.append(reinterpret_cast<const char*>(chars), static_cast<std::size_t>(len));
  }
  static void doctype(void* user, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto ctxt = static_cast<xmlParserCtxtPtr>(user);
    // The reason is recorded before the parser is stopped: the stop makes `xmlParseChunk` report
    // an error, and the general message must not take this one's place. Stopping here also means
    // no declarations of the document are used.
    static_cast<Sax*>(ctxt->_private)->owner->fail("the listing carries a document type");
    xmlStopParser(ctxt);
  }
  static xmlEntityPtr entity(void* user, const xmlChar*) {
    auto ctxt = static_cast<xmlParserCtxtPtr>(user);
    static_cast<Sax*>(ctxt->_private)->owner->fail("the listing is not well-formed XML");
    xmlStopParser(ctxt);
    return nullptr;
  }
};

PropfindNameReader::PropfindNameReader(std::size_t max_names) : max_names_(max_names), sax_(std::make_unique<Sax>()) {
  sax_->owner = this;
  xmlSAXHandler h{};
  h.initialized = XML_SAX2_MAGIC;
  h.startElementNs = &Sax::start;
  h.endElementNs = &Sax::end;
  h.characters = &Sax::text;
  h.cdataBlock = &Sax::text;
  h.internalSubset = &Sax::doctype;
  h.externalSubset = &Sax::doctype;
  h.getEntity = &Sax::entity;
  h.serror = &propfind_xml_quiet;
  // libxml2 copies the handler table, so the local `h` may go out of scope.
  ctxt_ = xmlCreatePushParserCtxt(&h, nullptr, nullptr, 0, nullptr);
  if (ctxt_ == nullptr) {
    fail("the listing could not be read");
    return;
  }
  ctxt_->_private = sax_.get();
  xmlCtxtUseOptions(ctxt_, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA);
}

PropfindNameReader::~PropfindNameReader() {
  if (ctxt_ != nullptr) xmlFreeParserCtxt(ctxt_);
}

void PropfindNameReader::keep(std::string name) {
  // Exactly `max_names_` names are fine; the next one fails the whole listing instead of
  // shortening it.
  if (names_.size() >= max_names_) {
    fail("the listing holds more than " + std::to_string(max_names_) + " entries");
    xmlStopParser(ctxt_);
    return;
  }
  names_.push_back(std::move(name));
}

void PropfindNameReader::fail(std::string why) {
  if (!error_) error_ = std::move(why);
}

bool PropfindNameReader::feed(std::string_view chunk) {
  if (error_ || ctxt_ == nullptr) return false;
  pending_.append(chunk);
  // A character split between two pieces stays in `pending_` until its remaining bytes come;
  // repairing it at once would damage a good name.
  const std::size_t whole = utf8_whole_prefix(pending_);
  const std::string_view ready(pending_.data(), whole);
  const std::string text = utf8::valid(ready) ? std::string(ready) : utf8::lossy(ready);
  pending_.erase(0, whole);
  if (!text.empty() && xmlParseChunk(ctxt_, text.data(), static_cast<int>(text.size()), 0) != 0 && !error_)
    fail("the listing is not well-formed XML");
  return !error_;
}

Result<std::vector<std::string>> PropfindNameReader::finish() {
  if (!error_ && ctxt_ != nullptr) {
    const std::string rest = utf8::lossy(pending_);
    pending_.clear();
    // The final flag makes libxml2 check that the document is complete, so an answer that stops
    // early, or is empty, fails here. An unfinished character still pending is repaired first.
    if (xmlParseChunk(ctxt_, rest.data(), static_cast<int>(rest.size()), 1) != 0 || !ctxt_->wellFormed)
      fail("the listing is not well-formed XML");
  }
  if (error_) return Error(*error_);
  return std::move(names_);
}

// Splitting comes before decoding, so an encoded slash is not taken for a separator: "/dav/a%20b/"
// gives "a b", and "/dav/a%2Fb" gives "a/b". An href of slashes alone gives an empty name.
std::string href_last_segment(std::string_view href) {
  while (!href.empty() && href.back() == '/') href.remove_suffix(1);
  std::size_t slash = href.rfind('/');
  if (slash != std::string_view::npos) href.remove_prefix(slash + 1);
  return percent_decode(href);
}

Result<std::vector<std::string>> propfind_member_names(std::string_view body, std::size_t max_names) {
  PropfindNameReader reader(max_names);
  // In pieces, as an answer arrives; the reader must give the same names however it is cut.
  constexpr std::size_t kPiece = 64 * 1024;
  for (std::size_t at = 0; at < body.size(); at += kPiece)
    if (!reader.feed(body.substr(at, kPiece))) break;
  // After a failed `feed` this still runs, as it is what returns the recorded error.
  return reader.finish();
}

}  // namespace kst::storage
