/*
 * Sends one HTTP request to a WebDriver server with libcurl and turns the reply into a status and
 * the JSON found under "value". The loopback call forwards to the one that takes a host, and
 * session creation is built on the former. Nothing is kept between calls: each makes and frees its
 * own curl handle.
 */
#include "tests/support/webdriver_client.hpp"

#include <curl/curl.h>

#include "core/json/parse.hpp"

namespace kst::test {

WebDriverReply webdriver_call(int port, const std::string& method, const std::string& path, const std::string& body) {
  return webdriver_call_at("127.0.0.1", port, method, path, body);
}

WebDriverReply webdriver_call_at(const std::string& host, int port, const std::string& method, const std::string& path,
                                 const std::string& body) {
  WebDriverReply out;
  CURL* curl = curl_easy_init();
  std::string received;
  const std::string url = "http://" + host + ":" + std::to_string(port) + path;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  // Curl keeps only the pointer to this text, so `body` has to outlive the transfer. An empty body
  // still goes out as a POST of length zero.
  if (method == "POST") curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  // The `+` turns the lambda into a plain function pointer, which a variadic call needs. Returning
  // any count other than `n * m` would make curl abort the transfer.
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* p, size_t n, size_t m, void* s) -> size_t {
        static_cast<std::string*>(s)->append(p, n * m);
        return n * m;
      });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
  // A failed transfer leaves status 0 and no value. An HTTP error such as 404 still counts as
  // CURLE_OK here, so its status and error value reach the caller.
  if (curl_easy_perform(curl) == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
    if (auto parsed = json::parse(received); parsed.ok())
      if (const json::Value* v = parsed->find("value")) out.value = *v;
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return out;
}

std::string webdriver_text(const std::optional<json::Value>& v) {
  const std::string* s = v ? v->if_string() : nullptr;
  return s ? *s : std::string();
}

std::string webdriver_new_session(int port, std::string* why) {
  const auto created = webdriver_call(port, "POST", "/session", R"({"capabilities":{"alwaysMatch":{}}})");
  const json::Value* id = created.value ? created.value->find("sessionId") : nullptr;
  // A missing value, a missing "sessionId" and one that is not a string all count as a refusal.
  if (!id || !id->if_string()) {
    if (why) *why = "session refused, status " + std::to_string(created.status);
    return {};
  }
  return "/session/" + *id->if_string();
}

}  // namespace kst::test
