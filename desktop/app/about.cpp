#include "desktop/app/about.hpp"

#include "desktop/account/account_service.hpp"
#include "desktop/updater/updater.hpp"
#include "kst/version.hpp"

namespace kst::desktop::app {
namespace {

// The words in lines of at most `width` characters, each ending in a line feed.
std::string wrapped(std::string_view text, std::size_t width) {
  std::string out, line;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t space = text.find(' ', at);
    const std::string_view word = text.substr(at, space == std::string_view::npos ? text.size() - at : space - at);
    at = space == std::string_view::npos ? text.size() : space + 1;
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      out += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + std::string(word);
  }
  return line.empty() ? out : out + line + "\n";
}

}  // namespace

std::string version_line() { return std::string("Kestralon ") + KST_VERSION; }

std::string about_text(const AboutServers& servers) {
  std::string text =
      "This build opens its windows, tray and hotkey, watches the clipboard, keeps the clip history, syncs clips "
      "through a sync folder, a WebDAV server or directly on the LAN, pairs devices on the LAN with the 8-digit "
      "code, sends files to your own devices on the LAN, shares folders with them and serves a web page to phones "
      "on the LAN.";
  if (servers.account)
    text +=
        " With an account on its account server it also sends files to contacts and by link over the internet "
        "and sends support reports.";
  else
    text +=
        " It names no account server, so it sends no files over the internet to contacts or by link, and sends "
        "no support reports or statistics unless the settings name a server for them (support reports go by "
        "e-mail).";
  text += servers.update ? " It checks for updates." : " It does not check for updates: it names no update server.";
  text += " It does not yet let you use another computer's keyboard and mouse.";
  return wrapped(text, 98);
}

std::string about_text() {
  return about_text({!account::account_server_from_build().empty(), updater::update_server_configured()});
}

}  // namespace kst::desktop::app
