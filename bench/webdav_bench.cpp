// The WebDAV client on a real Apache mod_dav server on 127.0.0.1, beside the curl program sending
// the same requests in the same run: a listing of 1k, 10k and 20k clips (one PROPFIND), and
// uploading 100 clips of 1 MiB. Each "Curl" benchmark is the reference for the one above it; the
// program's start is part of curl's figure, as it is for a user's script.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "core/storage/propfind_listing.hpp"
#include "core/storage/webdav_client.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/webdav_servers.hpp"

namespace {

using namespace kst;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The server starts on the first call and is shared by all the benchmarks here. A failed start is
// kept as null and not tried again, so each benchmark checks for null before using it.
test::DavServer* bench_server() {
  static std::unique_ptr<test::DavServer> server = [] {
    std::string why;
    auto s = test::DavServer::start(test::DavServerKind::kApache, &why);
    if (!s) std::fprintf(stderr, "no Apache WebDAV server: %s\n", why.c_str());
    return s;
  }();
  return server.get();
}

// The name for 300 is "1700000000300-0123abcd-012c.kst": 31 characters, which with the closing
// null fill the buffer exactly. The mask holds the hex part to four digits, so a longer format
// needs a larger buffer.
std::string bench_clip_name(std::size_t i) {
  char b[32];
  std::snprintf(b, sizeof b, "%zu-0123abcd-%04zx.kst", 1700000000000 + i, i & 0xffff);
  return b;
}

// A folder "list<N>/clips" on the server holding N small clips, made once.
std::string bench_listing_base(std::size_t n) {
  // Callers must have checked that the server is there, since the pointer is used directly.
  test::DavServer* s = bench_server();
  fs::path clips = s->data_root() / ("list" + std::to_string(n)) / "clips";
  // The folder's existence stands for all its files. The library may call a benchmark function
  // several times while it settles the iteration count, and both list benchmarks use the same
  // folders.
  if (!fs::exists(clips)) {
    fs::create_directories(clips);
    for (std::size_t i = 0; i < n; ++i) std::ofstream(clips / bench_clip_name(i)) << "x";
  }
  // The returned address stops before "/clips": curl_list adds that part itself, while the client
  // is given the base.
  return s->dav_url() + "/list" + std::to_string(n);
}

void webdav_list(benchmark::State& st) {
  if (!bench_server()) return st.SkipWithError("no WebDAV server");
  const auto n = static_cast<std::size_t>(st.range(0));
  auto c = storage::webdav_client_new(bench_listing_base(n), bench_server()->user(), bench_server()->password());
  for (auto _ : st) {
    auto names = storage::webdav_list_entries(c);
    // The count is checked each round, so a listing cut short ends the benchmark instead of
    // passing as a fast one.
    if (!names || names->size() != n) return st.SkipWithError("listing failed");
  }
}

void curl_list(benchmark::State& st) {
  if (!bench_server()) return st.SkipWithError("no WebDAV server");
  const auto n = static_cast<std::size_t>(st.range(0));
  const std::string url = bench_listing_base(n) + "/clips/";
  const std::string auth = bench_server()->user() + ":" + bench_server()->password();
  const auto env = test::environment_with({});
  for (auto _ : st) {
    auto r = test::run_program(
        {"curl", "-s", "-o", "/dev/null", "-u", auth, "-X", "PROPFIND", "-H", "Depth: 1", "-H",
         "Content-Type: application/xml", "--data-binary", std::string(storage::kPropfindListingBody), url},
        env, 60s);
    if (r.exit_code != 0) return st.SkipWithError("curl failed");
  }
}

// Both upload benchmarks use this count, so their byte rates compare equal work.
constexpr std::size_t kUploads = 100;

void webdav_upload(benchmark::State& st) {
  if (!bench_server()) return st.SkipWithError("no WebDAV server");
  auto made = storage::webdav_ensure_collections(bench_server()->dav_url() + "/up", bench_server()->user(),
                                                 bench_server()->password());
  if (!made) return st.SkipWithError("no collections");
  const Bytes clip(1 << 20, 0x5a);
  std::size_t round = 0;
  for (auto _ : st) {
    st.PauseTiming();
    // Names repeat each round because i restarts at 0. Emptying the folder, with the clock paused,
    // makes every round upload new files instead of meeting those of the last one.
    fs::remove_all(bench_server()->data_root() / "up" / "clips");
    fs::create_directories(bench_server()->data_root() / "up" / "clips");
    // This process made the folder and so owns it. Apache's account needs to own it to create
    // files there.
    test::run_program({"chown", "www-data:www-data", (bench_server()->data_root() / "up" / "clips").string()},
                      test::environment_with({}), 10s);
    st.ResumeTiming();
    for (std::size_t i = 0; i < kUploads; ++i) {
      if (!storage::webdav_put_clip_create(*made, bench_clip_name(i), clip)) return st.SkipWithError("upload failed");
    }
    ++round;
  }
  // Three full rounds give 3 * 100 * 1048576 = 314572800 bytes, from which the library works out
  // the rate.
  st.SetBytesProcessed(static_cast<std::int64_t>(round * kUploads * clip.size()));
}

void curl_upload(benchmark::State& st) {
  if (!bench_server()) return st.SkipWithError("no WebDAV server");
  // Static, so the source files outlast one call of this function and the exists check below can
  // skip writing them again.
  static test::TempDir files;
  std::string list;
  for (std::size_t i = 0; i < kUploads; ++i) {
    fs::path p = files.path() / bench_clip_name(i);
    if (!fs::exists(p)) std::ofstream(p, std::ios::binary) << std::string(1 << 20, 'Z');
    // Joins the paths with commas for curl's brace form, "{a,b,c}", which uploads each file in
    // turn.
    list += (i ? "," : "") + p.string();
  }
  const std::string auth = bench_server()->user() + ":" + bench_server()->password();
  // The closing slash makes curl add each local file name to the address.
  const std::string url = bench_server()->dav_url() + "/curlup/";
  fs::create_directories(bench_server()->data_root() / "curlup");
  test::run_program({"chown", "www-data:www-data", (bench_server()->data_root() / "curlup").string()},
                    test::environment_with({}), 10s);
  std::size_t round = 0;
  for (auto _ : st) {
    // One curl run, one connection: PUT of every file.
    auto r = test::run_program({"curl", "-s", "-f", "-o", "/dev/null", "-u", auth, "-T", "{" + list + "}", url},
                               test::environment_with({}), 120s);
    if (r.exit_code != 0) return st.SkipWithError("curl failed");
    ++round;
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(round * kUploads * (1 << 20)));
}

}  // namespace

// Each Arg is a separate run and reaches the function as st.range(0).
BENCHMARK(webdav_list)->Arg(1000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(curl_list)->Arg(1000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);
// The round count is fixed at three, so the library does not choose its own number of 100 MiB
// rounds.
BENCHMARK(webdav_upload)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(curl_upload)->Unit(benchmark::kMillisecond)->Iterations(3);
