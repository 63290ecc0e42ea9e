#pragma once
// What a request handler of web access sees and gives back: the parsed request head, a way to
// read the body under a limit, the answer, and for the event stream a body that is written frame
// by frame until the stream ends. The HTTP/1 machinery is Boost.Beast on Boost.Asio coroutines.

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <functional>
#include <optional>
#include <string>

namespace kst::web {

namespace http = boost::beast::http;
template <class T>
using Task = boost::asio::awaitable<T>;

using WebRequestHead = http::request_header<>;
using WebAnswer = http::response<http::string_body>;

// Reads the request's body: the whole of it, or none when it is longer than `limit` or broken.
class WebBodySource {
 public:
  virtual ~WebBodySource() = default;
  virtual Task<std::optional<std::string>> read(std::uint64_t limit) = 0;
};

// A body already in hand (tests, fuzzing, a request whose body was read before routing).
class WebFixedBody final : public WebBodySource {
 public:
  explicit WebFixedBody(std::optional<std::string> body = std::nullopt) : body_(std::move(body)) {}
  Task<std::optional<std::string>> read(std::uint64_t limit) override;

 private:
  std::optional<std::string> body_;
};

// Where an event stream writes: false once the browser is gone. A sink that watches the
// connection also says when the browser closed it between two frames, and calls the `wake` given
// to `on_close` then, so a stream waiting for its next event ends at once.
class WebFrameSink {
 public:
  virtual ~WebFrameSink() = default;
  virtual Task<bool> send(std::string frame) = 0;
  virtual bool closed() const { return false; }
  virtual void on_close(std::function<void()> /*wake*/) {}
};

struct WebRequest {
  const WebRequestHead& head;
  WebBodySource& body;
  std::string client_ip;  // without the port
};

// An answer, and for an event stream the task that writes its body after the head.
struct WebReply {
  WebAnswer answer;
  std::function<Task<void>(WebFrameSink&)> stream;  // set only for a streamed body
  // Set: the stream writes exactly this many bytes as they are (the head carries the length);
  // fewer, and the connection is cut so the browser sees a broken transfer. None: chunks.
  std::optional<std::uint64_t> stream_length;
};

}  // namespace kst::web
