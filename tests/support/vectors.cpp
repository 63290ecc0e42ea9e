/*
 * Parses "Name = value" text into records, line by line, and decodes their hex fields. The reader
 * gathers fields into one current record and flushes it, with the section values merged in, when a
 * header, a counter, a repeated name or the end of the file closes it. A missing field or bad hex
 * fails the running test and yields an empty value, so the test goes on.
 */
#include "tests/support/vectors.hpp"

#include <fstream>

#include "core/base/encoding.hpp"

namespace kst::test {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool split_assignment(std::string_view line, std::string& name, std::string& value) {
  // Only the first "=" splits, so a value may contain more of them.
  const auto eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  name = std::string(trim(line.substr(0, eq)));
  value = std::string(trim(line.substr(eq + 1)));
  return true;
}

}  // namespace

const std::string& VectorRecord::text(const std::string& name) const {
  // Static, because the caller gets a reference that must outlive this call.
  static const std::string kEmpty;
  auto it = fields.find(name);
  if (it == fields.end()) {
    ADD_FAILURE() << "vector record has no field " << name;
    return kEmpty;
  }
  return it->second;
}

Bytes VectorRecord::hex(const std::string& name) const { return unhex(text(name)); }

std::vector<VectorRecord> read_vector_records(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<VectorRecord> out;
  std::map<std::string, std::string> section;
  VectorRecord current;
  auto flush = [&] {
    if (current.fields.empty()) return;
    // emplace leaves existing keys alone, so a record's own field wins over a section value of the
    // same name.
    for (const auto& [k, v] : section) current.fields.emplace(k, v);
    out.push_back(std::move(current));
    current = {};
  };
  bool section_open = false;
  std::string line, name, value;
  while (std::getline(in, line)) {
    std::string_view l = trim(line);
    if (!l.empty() && l.front() == '#') continue;
    // Blank lines neither end a record nor break up a run of headers.
    if (l.empty()) continue;
    if (l.front() == '[' && l.back() == ']') {
      flush();
      // Headers in a row add up: "[Keylen = 128]" then "[IVlen = 96]" give both values to the
      // records below. The first header after a field line drops the old set.
      if (!section_open) section.clear();
      section_open = true;
      if (split_assignment(l.substr(1, l.size() - 2), name, value)) section[name] = value;
      continue;
    }
    section_open = false;
    if (!split_assignment(l, name, value)) continue;
    // A record ends where the next one's counter starts or one of its fields comes again.
    if (name == "COUNT" || name == "Count" || current.has(name)) flush();
    current.fields[name] = value;
  }
  // The last record has nothing after it to close it.
  flush();
  return out;
}

Bytes unhex(std::string_view hex) {
  auto b = hex_decode(hex);
  if (!b.ok()) {
    ADD_FAILURE() << "bad hex in vector: " << hex;
    return {};
  }
  return std::move(b).value();
}

}  // namespace kst::test
