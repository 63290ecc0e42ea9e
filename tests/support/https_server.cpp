/*
 * Runs a Python file server behind TLS as a child process and gives the test its folder,
 * certificate and port. The steps build on each other: folder, certificate, script, then the
 * process that reads them all.
 */
#include "tests/support/https_server.hpp"

#include "tests/support/command.hpp"
#include "tests/support/python_server.hpp"

namespace kst::test {
namespace {

// Port 0 lets the kernel pick a free port, which the script reports through the port file. The
// number goes to a .tmp file that is then renamed, so a reader waiting for the port file does not
// find it empty or half written.
constexpr const char* kHttpsServerScript = R"(import functools, http.server, os, ssl, sys
root, cert, key, port_file = sys.argv[1:5]
class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=root))
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
server.socket = ctx.wrap_socket(server.socket, server_side=True)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
)";

}  // namespace

bool loopback_certificate_make(const std::filesystem::path& cert, const std::filesystem::path& key,
                               const std::string& also_ip) {
  auto openssl = find_program("openssl");
  if (!openssl) return false;
  // TLS clients match an IP host against these entries, so every address needs its own "IP:" item.
  const std::string names = also_ip.empty() ? "IP:127.0.0.1" : "IP:127.0.0.1,IP:" + also_ip;
  const auto made = run_command(shell_quote(openssl->string()) +
                                " req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
                                " -addext subjectAltName=" +
                                names + " -keyout " + shell_quote(key.string()) + " -out " +
                                shell_quote(cert.string()) + " 2>/dev/null");
  return made.exit_code == 0;
}

std::optional<HttpsServer> HttpsServer::start() {
  HttpsServer s;
  // Held by pointer, so moving the server object leaves the folder, and the paths derived from it,
  // where they are.
  s.dir_ = std::make_unique<TempDir>();
  const auto& d = s.dir_->path();
  s.root_ = d / "www";
  s.cert_ = d / "cert.pem";
  std::filesystem::create_directories(s.root_);
  if (!loopback_certificate_make(s.cert_, d / "key.pem")) return std::nullopt;
  write_file(d / "server.py", kHttpsServerScript);
  auto server = python_server_start(
      {(d / "server.py").string(), s.root_.string(), s.cert_.string(), (d / "key.pem").string(), (d / "port").string()},
      d / "port", d);
  if (!server) return std::nullopt;
  s.process_ = std::move(server->process);
  s.port_ = server->port;
  return s;
}

}  // namespace kst::test
