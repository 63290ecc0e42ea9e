// The record codec against nlohmann::json on the same documents: a peer book of a few KiB and one
// of 1 MiB. Ours reads straight into the structs (and, for the parse figures, into a Value);
// nlohmann builds its document. Writing: ours from the structs / the Value, nlohmann dump().
#include <benchmark/benchmark.h>

#include <array>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/json/parse.hpp"
#include "core/json/record.hpp"
#include "core/json/write.hpp"

namespace bench_json {

// Generates synthetic peer books, encodes each size once into a cached JSON string, and runs the
// same six benchmarks over both strings. The null-pointer-tagged kst_enum and kst_record overloads
// describe the structs to the codec, so that codec also produces the text nlohmann parses. Each
// benchmark takes its document getter as a template argument and calls it before the timed loop,
// so building the text is not measured. All of them finish in set_bytes, which bases throughput on
// the document's size.
enum class Source { kMdns, kManual };
// No enumerator values are passed, so the names must stay in declaration order: kMdns is 0 and
// "mdns", kManual is 1 and "manual".
kst::json::EnumSpec kst_enum(const Source*) { return kst::json::enumeration("AddressSource", "mdns", "manual"); }

struct Address {
  std::string ip;
  std::uint16_t port = 0;
  Source source = Source::kMdns;
};
// The unnamed pointer only selects the overload by type. Field names are strings apart from the
// member pointers, so renaming a member does not rename its field.
kst::json::RecordSpec kst_record(const Address*) {
  using namespace kst::json;
  return record("Address", field("ip", &Address::ip), field("port", &Address::port),
                field("source", &Address::source, kDefaulted));
}

struct Peer {
  std::string device_id;
  std::string name;
  std::string device_pub;
  std::vector<Address> addresses;
  std::uint64_t last_ok = 0;
  std::optional<std::uint64_t> last_evidence;
  bool trusted = false;
  std::array<std::uint8_t, 16> display_key{};
  std::vector<std::string> tags;
};
kst::json::RecordSpec kst_record(const Peer*) {
  using namespace kst::json;
  return record("Entry", field("device_id", &Peer::device_id), field("name", &Peer::name),
                field("device_pub", &Peer::device_pub), field("addresses", &Peer::addresses),
                field("last_ok", &Peer::last_ok), field("last_evidence", &Peer::last_evidence),
                field("trusted", &Peer::trusted), field("display_key", &Peer::display_key),
                field("tags", &Peer::tags, kDefaulted));
}

struct Book {
  std::uint32_t v = 0;
  std::vector<Peer> peers;
  std::map<std::string, std::string> notes;
};
kst::json::RecordSpec kst_record(const Book*) {
  using namespace kst::json;
  return record("PeerBook", field("v", &Book::v), field("peers", &Book::peers), field("notes", &Book::notes));
}

// Content depends only on the index, with no clock or random source, so every run measures the
// same text.
Book make_book(std::size_t peers) {
  Book b;
  b.v = 3;
  for (std::size_t i = 0; i < peers; ++i) {
    Peer p;
    // 10 + i % 90 is always two digits, which keeps ids at eight characters; they repeat after 90
    // peers (0 and 90 both end in 10).
    p.device_id = "0a1b2c" + std::to_string(10 + i % 90);
    // The quotes and the tab need JSON escapes and the last letter is two UTF-8 bytes, so strings
    // cannot all be handled as plain ASCII runs.
    p.name = "Desk computer \"" + std::to_string(i) + "\" in the office\twith caf\xc3\xa9";
    p.device_pub = "q83vEjRWeJCrze8SNFZ4kKvN7xI0VniQq83vEjRWeJA=";
    p.addresses = {{"192.168.1." + std::to_string(i % 250), 47100, Source::kMdns},
                   {"fe80::1c2d:3e4f:5a6b:" + std::to_string(i % 9999), 47100, Source::kManual}};
    p.last_ok = 1734200000 + i;
    // Odd peers get a value and even ones stay empty, so both states of the optional are in the
    // document.
    if (i % 2) p.last_evidence = 1734100000 + i;
    p.trusted = i % 3 == 0;
    // The cast keeps the low eight bits: i = 10, k = 15 gives 70 + 195 = 265, stored as 9.
    for (std::size_t k = 0; k < 16; ++k) p.display_key[k] = static_cast<std::uint8_t>(i * 7 + k * 13);
    p.tags = {"home", "lan"};
    b.peers.push_back(std::move(p));
  }
  for (int i = 0; i < 4; ++i) b.notes["note" + std::to_string(i)] = "line one\nline two";
  return b;
}

const std::string& small_doc() {
  static const std::string s = kst::json::record_encode(make_book(6));
  return s;
}
const std::string& large_doc() {
  static const std::string s = [] {
    std::string out;
    std::size_t n = 1000;
    // Each pass rebuilds the whole book with 100 more peers until the text holds at least
    // 1,048,576 bytes, so the size is a minimum, not exact.
    do {
      out = kst::json::record_encode(make_book(n));
      n += 100;
    } while (out.size() < (1u << 20));
    return out;
  }();
  return s;
}

void set_bytes(benchmark::State& st, const std::string& doc) {
  // Must run after the timed loop, when iterations() holds the final count: 500 iterations over
  // 1,000 bytes report 500,000.
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * doc.size()));
  st.counters["doc_bytes"] = static_cast<double>(doc.size());
}

template <const std::string& (*Doc)()>
void BM_JsonDecodeRecord_Ours(benchmark::State& st) {
  const auto& doc = Doc();
  for (auto _ : st) {
    auto r = kst::json::record_decode<Book>(doc);
    if (!r.ok()) st.SkipWithError(r.error().message().c_str());
    // Keeps the compiler from dropping the unused result. The result is destroyed at the end of
    // each iteration, so freeing it is part of the time.
    benchmark::DoNotOptimize(r);
  }
  set_bytes(st, doc);
}

template <const std::string& (*Doc)()>
void BM_JsonParseValue_Ours(benchmark::State& st) {
  const auto& doc = Doc();
  for (auto _ : st) {
    auto r = kst::json::parse(doc);
    benchmark::DoNotOptimize(r);
  }
  set_bytes(st, doc);
}

template <const std::string& (*Doc)()>
void BM_JsonParse_Nlohmann(benchmark::State& st) {
  const auto& doc = Doc();
  for (auto _ : st) {
    auto j = nlohmann::json::parse(doc);
    benchmark::DoNotOptimize(j);
  }
  set_bytes(st, doc);
}

template <const std::string& (*Doc)()>
void BM_JsonEncodeRecord_Ours(benchmark::State& st) {
  const auto& doc = Doc();
  // Decoded once ahead of the loop, so only encoding is timed.
  const Book b = *kst::json::record_decode<Book>(doc);
  for (auto _ : st) {
    auto s = kst::json::record_encode(b);
    benchmark::DoNotOptimize(s);
  }
  set_bytes(st, doc);
}

template <const std::string& (*Doc)()>
void BM_JsonWriteValue_Ours(benchmark::State& st) {
  const auto& doc = Doc();
  const kst::json::Value v = *kst::json::parse(doc);
  for (auto _ : st) {
    auto s = kst::json::write(v);
    benchmark::DoNotOptimize(s);
  }
  set_bytes(st, doc);
}

template <const std::string& (*Doc)()>
void BM_JsonDump_Nlohmann(benchmark::State& st) {
  const auto& doc = Doc();
  // nlohmann's default object type sorts its keys, so dump() may order members differently from
  // the document.
  const auto j = nlohmann::json::parse(doc);
  for (auto _ : st) {
    auto s = j.dump();
    benchmark::DoNotOptimize(s);
  }
  // Counts the input document's bytes, not those of the string dump() returned.
  set_bytes(st, doc);
}

// The suffix is typed by hand and must match the getter passed beside it.
BENCHMARK_TEMPLATE(BM_JsonDecodeRecord_Ours, small_doc)->Name("BM_JsonDecodeRecord_Ours/small");
BENCHMARK_TEMPLATE(BM_JsonParseValue_Ours, small_doc)->Name("BM_JsonParseValue_Ours/small");
BENCHMARK_TEMPLATE(BM_JsonParse_Nlohmann, small_doc)->Name("BM_JsonParse_Nlohmann/small");
BENCHMARK_TEMPLATE(BM_JsonEncodeRecord_Ours, small_doc)->Name("BM_JsonEncodeRecord_Ours/small");
BENCHMARK_TEMPLATE(BM_JsonWriteValue_Ours, small_doc)->Name("BM_JsonWriteValue_Ours/small");
BENCHMARK_TEMPLATE(BM_JsonDump_Nlohmann, small_doc)->Name("BM_JsonDump_Nlohmann/small");
BENCHMARK_TEMPLATE(BM_JsonDecodeRecord_Ours, large_doc)->Name("BM_JsonDecodeRecord_Ours/1MiB");
BENCHMARK_TEMPLATE(BM_JsonParseValue_Ours, large_doc)->Name("BM_JsonParseValue_Ours/1MiB");
BENCHMARK_TEMPLATE(BM_JsonParse_Nlohmann, large_doc)->Name("BM_JsonParse_Nlohmann/1MiB");
BENCHMARK_TEMPLATE(BM_JsonEncodeRecord_Ours, large_doc)->Name("BM_JsonEncodeRecord_Ours/1MiB");
BENCHMARK_TEMPLATE(BM_JsonWriteValue_Ours, large_doc)->Name("BM_JsonWriteValue_Ours/1MiB");
BENCHMARK_TEMPLATE(BM_JsonDump_Nlohmann, large_doc)->Name("BM_JsonDump_Nlohmann/1MiB");

}  // namespace bench_json
