#include "core/storage/propfind_listing.hpp"

#include <libxml/xmlreader.h>

#include <cstring>
#include <memory>

#include "core/base/utf8.hpp"

namespace kst::storage {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]);
      int lo = hex_value(s[i + 2]);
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

void propfind_xml_quiet(void*, const char*, xmlParserSeverities, xmlTextReaderLocatorPtr) {}

struct ReaderFree {
  void operator()(xmlTextReader* r) const { xmlFreeTextReader(r); }
};

// An element of the DAV: namespace (or of none: some servers leave the namespace out).
bool dav_element(xmlTextReaderPtr r, const char* local) {
  const xmlChar* name = xmlTextReaderConstLocalName(r);
  if (name == nullptr || std::strcmp(reinterpret_cast<const char*>(name), local) != 0) return false;
  const xmlChar* ns = xmlTextReaderConstNamespaceUri(r);
  return ns == nullptr || std::strcmp(reinterpret_cast<const char*>(ns), "DAV:") == 0;
}

}  // namespace

std::string href_last_segment(std::string_view href) {
  while (!href.empty() && href.back() == '/') href.remove_suffix(1);
  std::size_t slash = href.rfind('/');
  if (slash != std::string_view::npos) href.remove_prefix(slash + 1);
  return percent_decode(href);
}

Result<std::vector<std::string>> propfind_member_names(std::string_view body) {
  std::string text = utf8::valid(body) ? std::string(body) : utf8::lossy(body);
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return Error("the listing is too large");
  std::unique_ptr<xmlTextReader, ReaderFree> reader(
      xmlReaderForMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                         XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA));
  if (!reader) return Error("the listing could not be read");
  xmlTextReaderPtr r = reader.get();
  xmlTextReaderSetErrorHandler(r, &propfind_xml_quiet, nullptr);

  std::vector<std::string> names;
  // Depths of the open `response` and of its `href`, `resourcetype` while they are open (-1: none).
  int response_depth = -1, href_depth = -1, type_depth = -1;
  bool is_collection = false, have_href = false;
  std::string href;
  int ret = 0;
  while ((ret = xmlTextReaderRead(r)) == 1) {
    int type = xmlTextReaderNodeType(r);
    int depth = xmlTextReaderDepth(r);
    if (type == XML_READER_TYPE_DOCUMENT_TYPE || type == XML_READER_TYPE_ENTITY_REFERENCE) {
      return Error("the listing carries a document type");
    }
    if (type == XML_READER_TYPE_ELEMENT) {
      bool empty = xmlTextReaderIsEmptyElement(r) == 1;
      if (response_depth < 0) {
        if (dav_element(r, "response") && !empty) {
          response_depth = depth;
          is_collection = have_href = false;
          href.clear();
        }
      } else if (depth == response_depth + 1 && dav_element(r, "href")) {
        have_href = true;
        if (!empty) href_depth = depth;
      } else if (type_depth >= 0 && depth == type_depth + 1 && dav_element(r, "collection")) {
        is_collection = true;
      } else if (dav_element(r, "resourcetype") && !empty) {
        type_depth = depth;
      }
    } else if (type == XML_READER_TYPE_END_ELEMENT) {
      if (depth == href_depth) {
        href_depth = -1;
      } else if (depth == type_depth) {
        type_depth = -1;
      } else if (depth == response_depth) {
        if (have_href && !is_collection) names.push_back(href_last_segment(href));
        response_depth = -1;
      }
    } else if (href_depth >= 0 &&
               (type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA ||
                type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE || type == XML_READER_TYPE_WHITESPACE)) {
      if (const xmlChar* v = xmlTextReaderConstValue(r)) href += reinterpret_cast<const char*>(v);
    }
  }
  if (ret != 0) return Error("the listing is not well-formed XML");
  return names;
}

}  // namespace kst::storage
