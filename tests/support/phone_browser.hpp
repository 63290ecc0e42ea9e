#pragma once
// A phone's browser for the web-access tests: Debian's chromium, headless under chromedriver in a
// host of a NetnsHosts pair, at a phone's width, driven over WebDriver from the host the program
// runs in.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/child_process.hpp"
#include "tests/support/netns_hosts.hpp"
#include "tests/support/webdriver_client.hpp"

namespace kst::test {

class PhoneBrowser {
 public:
  // chromedriver in host `in_host`, reached from host `from_host` at the first one's address.
  static std::unique_ptr<PhoneBrowser> start(const NetnsHosts& hosts, const std::filesystem::path& tmp,
                                             std::string* why, int in_host = 2, int from_host = 1);
  ~PhoneBrowser();
  PhoneBrowser(const PhoneBrowser&) = delete;
  PhoneBrowser& operator=(const PhoneBrowser&) = delete;

  WebDriverReply call(const std::string& method, const std::string& path, const std::string& body = {});
  bool go(const std::string& url);
  // The value a synchronous script returns: a string as it is, anything else as JSON.
  std::string script(const std::string& js);
  bool wait(const std::string& js, std::chrono::milliseconds within = std::chrono::seconds(20));
  std::string find(const std::string& css);
  bool click(const std::string& css);
  bool type(const std::string& css, const std::string& text);
  bool screenshot(const std::filesystem::path& png);

 private:
  PhoneBrowser() = default;
  WebDriverReply s(const std::string& method, const std::string& path, const std::string& body = {});
  std::string host_;
  int port_ = 0;
  std::optional<ChildProcess> driver_;
  std::string session_;
};

// Moves the calling thread into a named network namespace; every process it starts is there too.
bool netns_enter(const std::string& ns);

}  // namespace kst::test
