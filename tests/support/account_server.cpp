/*
 * Runs a Python script as a child process that answers HTTP or HTTPS, and lets a test steer it and
 * see what it received. Both starting methods end in launch, which makes the temporary directory
 * and certificate, starts the script and learns its port. After that there are two channels: files
 * in the directory (a request log read back here, scripted answers written here) and POSTs to
 * /_stand_in/ paths. Requests and scripts are not cached in the object, so each look at the log
 * reads the file again.
 */
#include "tests/support/account_server.hpp"

#include <cstdlib>

#include "core/base/ascii.hpp"
#include "core/base/encoding.hpp"
#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "core/storage/http_client.hpp"
#include "tests/support/https_server.hpp"
#include "tests/support/python_server.hpp"
#include "tests/support/source_dir.hpp"

namespace kst::test {

namespace {

// A null pointer or a value that is not a string gives an empty string, so a log line that lacks a
// member yields an empty field.
std::string text_of(const json::Value* v) { return v != nullptr && v->if_string() ? *v->if_string() : std::string(); }

}  // namespace

// The value is copied out. Nullopt means the header was absent, while one sent without a value
// gives an empty string.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (ascii_iequals(k, name)) return v;
  return std::nullopt;
}

// With no namespaces, launch passes no namespace argument and ns_port_ stays 0.
std::optional<AccountServer> AccountServer::start(bool tls) { return launch(tls, {}, ""); }

std::optional<AccountServer> AccountServer::start_with_netns(const std::vector<std::string>& netns, bool tls,
                                                             const std::string& ip) {
  return launch(tls, netns, ip);
}

std::optional<AccountServer> AccountServer::launch(bool tls, const std::vector<std::string>& netns,
                                                   const std::string& ip) {
  AccountServer s;
  s.tls_ = tls;
  s.dir_ = std::make_unique<TempDir>();
  const auto& d = s.dir_->path();
  s.cert_ = d / "cert.pem";
  s.log_ = d / "requests.jsonl";
  s.scripts_ = d / "scripts";
  // The folder has to exist before script() writes its first file there.
  std::filesystem::create_directories(s.scripts_);
  // Without TLS no key or certificate is made: "-" takes the certificate's place in the arguments,
  // which are positional, so the key path is still passed.
  if (tls && !loopback_certificate_make(s.cert_, d / "key.pem", ip)) return std::nullopt;
  std::vector<std::string> argv = {(source_dir() / "tests/support/account_server.py").string(),
                                   tls ? s.cert_.string() : std::string("-"),
                                   (d / "key.pem").string(),
                                   (d / "port").string(),
                                   s.log_.string(),
                                   s.scripts_.string(),
                                   std::string(kVerificationCode)};
  if (!netns.empty()) {
    std::string names;
    // The names become one comma-separated argument: {"a", "b"} is passed as "a,b".
    for (const auto& n : netns) names += (names.empty() ? "" : ",") + n;
    argv.push_back(names);
  }
  auto server = python_server_start(argv, d / "port", d);
  if (!server) return std::nullopt;
  if (!netns.empty()) {
    // atoi gives 0 for text that does not begin with a number, so the check below also turns down
    // an empty file.
    s.ns_port_ = std::atoi(read_file(d / "port.ns").c_str());
    if (s.ns_port_ <= 0) return std::nullopt;
  }
  // The process is handed over last, so on the earlier returns s owns no child. process_ is
  // declared after dir_ and is therefore destroyed first: the child is stopped before its
  // directory object goes.
  s.process_ = std::move(server->process);
  s.port_ = server->port;
  return s;
}

std::vector<RecordedRequest> AccountServer::requests() const {
  std::vector<RecordedRequest> out;
  // No log file means no requests, as after clear_requests().
  if (!std::filesystem::exists(log_)) return out;
  const std::string text = read_file(log_);
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) break;  // a line still being written
    auto line = json::parse(std::string_view(text).substr(start, end - start));
    // Moved on before the parse result is looked at, so a line that is not valid JSON is skipped
    // instead of being read again for ever.
    start = end + 1;
    if (!line.ok()) continue;
    RecordedRequest r;
    r.method = text_of(line->find("method"));
    r.path = text_of(line->find("path"));
    // Headers are logged as an array of [name, value] pairs, which keeps repeated names and their
    // order. An entry of another shape is dropped.
    if (const json::Value* hs = line->find("headers"); hs != nullptr && hs->if_array())
      for (const json::Value& h : *hs->if_array())
        if (h.if_array() && h.if_array()->size() == 2)
          r.headers.emplace_back(text_of(&(*h.if_array())[0]), text_of(&(*h.if_array())[1]));
    // The body is base64 in the log because JSON text cannot carry arbitrary bytes. If it does not
    // decode, the request is still returned, with an empty body.
    const auto body = base64_decode(text_of(line->find("body")));
    if (body.ok()) r.body.assign(body->begin(), body->end());
    out.push_back(std::move(r));
  }
  return out;
}

// Compares the whole recorded path, so "/poll" does not match "/poll/".
std::vector<RecordedRequest> AccountServer::requests_to(std::string_view path) const {
  std::vector<RecordedRequest> out;
  for (auto& r : requests())
    if (r.path == path) out.push_back(std::move(r));
  return out;
}

// Removing a log that does not exist is no error, so this may be called before the first request.
void AccountServer::clear_requests() const { std::filesystem::remove(log_); }

// Flattens the path into one file name, so "/a/b" becomes "a_b.json" and needs no subfolder. The
// leading slashes must go first, otherwise they would turn into underscores and the name would
// differ.
std::filesystem::path AccountServer::script_file(std::string_view path) const {
  std::string name(path);
  while (!name.empty() && name.front() == '/') name.erase(name.begin());
  for (char& c : name)
    if (c == '/') c = '_';
  return scripts_ / (name + ".json");
}

void AccountServer::script(std::string_view path, int status, std::string_view body,
                           std::optional<std::string> content_type,
                           const std::vector<std::pair<std::string, std::string>>& headers) const {
  json::Object o;
  json::Array extra;
  for (const auto& [k, v] : headers) extra.emplace_back(json::Array{k, v});
  // Set even when there are no extra headers, as an empty array.
  o.set("headers", std::move(extra));
  o.set("status", status);
  // Encoded so that a body with any bytes, zeros and invalid UTF-8 included, fits in the JSON
  // file.
  o.set("body_b64", base64_encode(ByteView(reinterpret_cast<const std::uint8_t*>(body.data()), body.size())));
  // No content type is written as JSON null, which stays distinct from an empty string.
  o.set("content_type", content_type ? json::Value(*content_type) : json::Value(nullptr));
  const auto file = script_file(path);
  // Written under another name and then renamed, so a reader of the final name finds a complete
  // script. The rename also replaces an earlier script for the same path.
  write_file(file.string() + ".tmp", json::write(json::Value(std::move(o))));
  std::filesystem::rename(file.string() + ".tmp", file);
}

void AccountServer::unscript(std::string_view path) const { std::filesystem::remove(script_file(path)); }

// Like the other setters that post, this ignores the answer, so a test sees the effect only
// through later requests.
void AccountServer::add_account(std::string_view email, std::string_view password, bool verified) const {
  stand_in_post(
      "/_stand_in/account",
      json::write(json::Value(json::Object{{"email", email}, {"password", password}, {"verified", verified}})));
}

void AccountServer::add_request(std::string_view from, std::string_view to) const {
  stand_in_post("/_stand_in/relation", json::write(json::Value(json::Object{{"from", from}, {"to", to}})));
}

void AccountServer::set_your_ip(std::string_view token, std::string_view ip) const {
  stand_in_post("/_stand_in/your_ip", json::write(json::Value(json::Object{{"token", token}, {"ip", ip}})));
}

void AccountServer::set_helper(std::string_view host, std::uint16_t port, std::string_view ticket) const {
  stand_in_post("/_stand_in/helper", json::write(json::Value(json::Object{
                                         {"host", host}, {"port", json::Number::from_u64(port)}, {"ticket", ticket}})));
}

// Cuts the code out of the raw answer, from "LINK-" up to the next quote: an answer containing
// "LINK-7Q" in quotes gives LINK-7Q. A failed post or an answer without a code gives an empty
// string.
std::string AccountServer::link_code(std::string_view email) const {
  const std::string answer =
      stand_in_post("/_stand_in/link_code", json::write(json::Value(json::Object{{"email", email}})));
  const auto start = answer.find("LINK-");
  if (start == std::string::npos) return {};
  const auto end = answer.find('"', start);
  return answer.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string AccountServer::stand_in_post(std::string_view path, const std::string& body) const {
  storage::HttpOptions options;
  // The certificate is the test's own, so over TLS the client must be given it as its CA.
  if (tls_) options.ca_file = cert_.string();
  storage::HttpAgent agent(options);
  storage::HttpRequest r;
  r.method = "POST";
  r.url = base_url() + std::string(path);
  // A view of the caller's string, which has to stay alive until send returns.
  r.body = ByteView(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
  r.answer_cap = 1024;
  auto answer = agent.send(r);
  if (!answer.ok()) return {};
  return std::string(answer->body.begin(), answer->body.end());
}

}  // namespace kst::test
