/*
 * Starts a real WebDAV server (Apache, lighttpd or rclone) on a loopback port for one test. For
 * the chosen kind, start() prepares a data folder, credentials and any configuration inside the
 * fixture's own folder, launches the program in the foreground, and polls until it answers. All
 * kinds serve their data under /dav with the same user and password, so a test can switch between
 * them, and can change files directly through the data root. The destructor stops the child
 * process.
 */
#include "tests/support/webdav_servers.hpp"

#include <pwd.h>
#include <unistd.h>

#include <fstream>

#include "tests/support/command.hpp"

namespace kst::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

void dav_write_text(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::trunc);
  out << text;
}

bool dav_htpasswd(const fs::path& file, const std::string& user, const std::string& pass) {
  // The -c flag creates the file, -b takes the password from the arguments instead of prompting,
  // and -B stores it as bcrypt.
  return run_program({"htpasswd", "-cbB", file.string(), user, pass}, environment_with({}), 20s).exit_code == 0;
}

// Owned by www-data, for the Apache worker processes.
void dav_give_to_www_data(const fs::path& p) {
  // The ownership change is best effort. Without root it fails and the folder keeps its owner,
  // which still works because Apache then ignores its User line and runs the workers as the
  // starting user.
  if (passwd* pw = ::getpwnam("www-data")) {
    if (::chown(p.c_str(), pw->pw_uid, pw->pw_gid) != 0) return;
  }
}

// A complete configuration that includes nothing from the system's Apache setup. Its logs, pid
// file, lock database and password file all lie under `t`, so servers of parallel tests do not
// share them.
std::string apache_config(const fs::path& t, const fs::path& data, int port, bool tls, bool locks) {
  const std::string m = "/usr/lib/apache2/modules/";
  std::string c;
  c += "ServerRoot \"" + t.string() + "\"\n";
  c += "Listen 127.0.0.1:" + std::to_string(port) + "\n";
  c += "ServerName 127.0.0.1\nPidFile \"" + (t / "httpd.pid").string() + "\"\n";
  c += "ErrorLog \"" + (t / "error.log").string() + "\"\nLogLevel warn\n";
  c += "DefaultRuntimeDir \"" + (t / "run").string() + "\"\n";
  for (const char* mod : {"mpm_event", "authz_core", "authn_core", "authn_file", "auth_basic", "authz_user", "dav",
                          "dav_fs", "alias", "allowmethods"}) {
    // One name gives both parts of the line: "dav_fs" becomes dav_fs_module, loaded from
    // mod_dav_fs.so.
    c += std::string("LoadModule ") + mod + "_module " + m + "mod_" + mod + ".so\n";
  }
  if (tls)
    c += "LoadModule socache_shmcb_module " + m + "mod_socache_shmcb.so\nLoadModule ssl_module " + m + "mod_ssl.so\n";
  c += "User www-data\nGroup www-data\n";
  // This is a base name, not a folder. The workers create the database files beside it, which is
  // why start() hands them the lock folder.
  c += "DavLockDB \"" + (t / "lock" / "DavLock").string() + "\"\n";
  c += "DocumentRoot \"" + data.string() + "\"\n";
  c += "Alias /dav \"" + data.string() + "\"\n";
  c += "<Directory \"" + data.string() + "\">\n  Dav On\n  AuthType Basic\n  AuthName \"kst\"\n";
  c += "  AuthUserFile \"" + (t / "htpasswd").string() + "\"\n  Require valid-user\n";
  // A server with its locking turned off: LOCK and UNLOCK answer 405.
  if (!locks) c += "  AllowMethods GET HEAD OPTIONS PUT DELETE MKCOL COPY MOVE PROPFIND PROPPATCH\n";
  c += "</Directory>\n";
  if (tls) {
    c += "SSLEngine on\nSSLCertificateFile \"" + (t / "cert.pem").string() + "\"\n";
    c += "SSLCertificateKeyFile \"" + (t / "key.pem").string() + "\"\n";
  }
  return c;
}

// There is no alias here: /dav/ maps by plain path to the "dav" folder under the document root, so
// start() uses www/dav as the data root.
std::string lighttpd_config(const fs::path& t, const fs::path& doc_root, int port) {
  std::string c;
  c += "server.document-root = \"" + doc_root.string() + "\"\n";
  c += "server.bind = \"127.0.0.1\"\nserver.port = " + std::to_string(port) + "\n";
  c += "server.errorlog = \"" + (t / "lighttpd.log").string() + "\"\n";
  // Tests change files behind the server's back: no cached directory entries.
  c += "server.stat-cache-engine = \"disable\"\n";
  c += "server.modules = (\"mod_auth\", \"mod_authn_file\", \"mod_webdav\")\n";
  c += "auth.backend = \"htpasswd\"\nauth.backend.htpasswd.userfile = \"" + (t / "htpasswd").string() + "\"\n";
  // "=^" is a prefix match, so WebDAV and the login apply only to URLs that begin with "/dav/",
  // slash included.
  c += "$HTTP[\"url\"] =^ \"/dav/\" {\n  webdav.activate = \"enable\"\n  webdav.is-readonly = \"disable\"\n";
  c += "  webdav.sqlite-db-name = \"" + (t / "webdav.db").string() + "\"\n";
  c += "  auth.require = (\"\" => (\"method\" => \"basic\", \"realm\" => \"kst\", \"require\" => \"valid-user\"))\n}\n";
  return c;
}

}  // namespace

// Returns nullptr and fills `why` on each handled failure; `why` is written without a check, so it
// must point to a string. The half-built server is destroyed on those early returns. The order
// matters: the port goes into the configuration, and the folders, password file and certificate
// must exist before the program starts.
std::unique_ptr<DavServer> DavServer::start(DavServerKind kind, std::string* why, const std::string& apache_extra) {
  std::unique_ptr<DavServer> s(new DavServer());
  s->kind_ = kind;
  const fs::path& t = s->dir_.path();
  // Held for the server's life: a port the system had just handed out and freed could be given to a
  // parallel test's server too, and the readiness probe would then be answered by that one.
  s->port_hold_ = reserve_listen_port();
  s->port_ = s->port_hold_.port();
  if (s->port_ == 0) {
    *why = "no free port for the WebDAV server";
    return nullptr;
  }
  const std::string port = std::to_string(s->port_);
  const bool tls = kind == DavServerKind::kApacheTls;
  const char* program = kind == DavServerKind::kLighttpd ? "lighttpd"
                        : kind == DavServerKind::kRclone ? "rclone"
                                                         : "apache2";
  if (!find_program(program)) {
    *why = std::string(program) + " is not installed";
    return nullptr;
  }
  ChildOptions opts;
  // Points rclone at a path in this folder, so the user's own rclone configuration plays no part.
  opts.env = environment_with({{"RCLONE_CONFIG", (t / "rclone.conf").string()}});
  opts.stdout_path = t / "server.out";
  opts.stderr_path = t / "server.err";
  if (kind == DavServerKind::kApache || kind == DavServerKind::kApacheTls || kind == DavServerKind::kApacheNoLocks) {
    // The workers run as www-data: the folder must be traversable and the data and lock folders theirs.
    fs::permissions(t, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    s->data_root_ = t / "data";
    fs::create_directories(s->data_root_);
    fs::create_directories(t / "lock");
    fs::create_directories(t / "run");
    dav_give_to_www_data(s->data_root_);
    dav_give_to_www_data(t / "lock");
    if (!dav_htpasswd(t / "htpasswd", s->user(), s->password())) {
      *why = "htpasswd (apache2-utils) is missing";
      return nullptr;
    }
    // Written by the user running the test but read by the workers at each login, so others need
    // read permission.
    fs::permissions(t / "htpasswd",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    if (tls) {
      auto made =
          run_program({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                       "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                       (t / "key.pem").string(), "-out", (t / "cert.pem").string()},
                      environment_with({}), 30s);
      if (made.exit_code != 0) {
        *why = "openssl could not make a certificate";
        return nullptr;
      }
      // The certificate is self-signed, so it also serves as the CA file that clients verify
      // against.
      s->ca_file_ = (t / "cert.pem").string();
    }
    // The extra text lands after the closing Directory tag, so its directives apply at server
    // level unless they open a block of their own.
    dav_write_text(
        t / "httpd.conf",
        apache_config(t, s->data_root_, s->port_, tls, kind != DavServerKind::kApacheNoLocks) + apache_extra);
    // Staying in the foreground keeps the server as the child process itself. A daemon would
    // detach, and neither the listening check on the child's pid nor stop() would reach it.
    opts.argv = {"apache2", "-DFOREGROUND", "-f", (t / "httpd.conf").string()};
  } else if (kind == DavServerKind::kLighttpd) {
    fs::create_directories(t / "www" / "dav");
    s->data_root_ = t / "www" / "dav";
    if (!dav_htpasswd(t / "htpasswd", s->user(), s->password())) {
      *why = "htpasswd (apache2-utils) is missing";
      return nullptr;
    }
    dav_write_text(t / "lighttpd.conf", lighttpd_config(t, t / "www", s->port_));
    // -D keeps lighttpd in the foreground, for the same reason as with Apache.
    opts.argv = {"lighttpd", "-D", "-f", (t / "lighttpd.conf").string()};
  } else {
    s->data_root_ = t / "data";
    fs::create_directories(s->data_root_);
    // --baseurl gives rclone the same /dav path as the others, and a directory cache time of 0s
    // lets it notice files that a test changes directly in the data root.
    opts.argv = {"rclone",           "serve",   "webdav", s->data_root_.string(), "--addr",    "127.0.0.1:" + port,
                 "--user",           s->user(), "--pass", s->password(),          "--baseurl", "/dav",
                 "--dir-cache-time", "0s"};
  }
  s->child_ = ChildProcess::start(opts);
  if (!s->child_) {
    *why = std::string(program) + " cannot be started";
    return nullptr;
  }
  // Ready when the server itself listens on its port and a PROPFIND of the root answers at all (any
  // status).
  std::vector<std::string> probe = {"curl", "-s",       "-o", "/dev/null", "-w",         "%{http_code}",
                                    "-X",   "PROPFIND", "-H", "Depth: 0",  "--max-time", "2"};
  if (tls) probe.insert(probe.end(), {"--cacert", s->ca_file_});
  // The trailing slash is needed for lighttpd, whose WebDAV block does not match a bare "/dav".
  probe.push_back(s->dav_url() + "/");
  const bool ready = wait_until(
      [&] {
        if (!process_listens_on(s->child_->pid(), static_cast<std::uint16_t>(s->port_))) return false;
        auto r = run_program(probe, environment_with({}), 3s);
        // The probe sends no credentials, so a 401 is a normal sign of readiness: without --fail,
        // curl exits with 0 for it. "000" is what curl prints when no HTTP response came.
        return r.exit_code == 0 && r.out != "000";
      },
      5s);
  // The message joins the logs of all kinds; those the chosen program never wrote add nothing.
  if (!ready) {
    *why = std::string(program) + " did not come up: " + read_file(t / "server.err") + read_file(t / "error.log") +
           read_file(t / "lighttpd.log");
    return nullptr;
  }
  return s;
}

DavServer::~DavServer() {
  // There is no child when start() gave up before launching one.
  if (child_) child_->stop();
}

std::string DavServer::dav_url() const {
  // Only the TLS kind uses https. The host is spelled as in the certificate, so verification
  // against ca_file_ can succeed.
  return std::string(kind_ == DavServerKind::kApacheTls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
         "/dav";
}

}  // namespace kst::test
