/*
 * Forwards loopback connections to a server and makes some of them fail on purpose. One thread
 * accepts and gives each connection its own thread, which reads the mode once and then drops,
 * stalls, refuses or relays. The modes that decide by request read the request first and forward
 * it with a header that ends the connection after one answer. Every wait is a short poll, so that
 * setting stopping_ brings the threads to an end, and the destructor relies on this when it joins
 * them.
 */
#include "tests/support/flaky_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

namespace kst::test {

namespace {

constexpr int kPollMs = 50;

int connect_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL makes a closed peer an error here instead of a SIGPIPE that could end the test
    // process. A send may take only part of the data, hence the loop.
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Reads one request's head and its Content-Length body, so the client sees an answer, not a reset;
// what was read (empty or cut short when the client went away).
std::string read_request(int fd, const std::atomic<bool>& stopping) {
  std::string got;
  // Stays npos until the blank line after the head has been seen; only then is the full length
  // known.
  std::size_t need = std::string::npos;
  char buf[8192];
  while (!stopping.load()) {
    if (need != std::string::npos && got.size() >= need) return got;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
    if (r <= 0) return got;
    got.append(buf, static_cast<std::size_t>(r));
    if (need == std::string::npos) {
      const auto end = got.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      std::size_t length = 0;
      std::string lower = got.substr(0, end);
      for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      // The leading line break ties the match to the start of a header line, and 17 is the length
      // of the text searched for. Without the header the body counts as empty.
      if (const auto at = lower.find("\r\ncontent-length:"); at != std::string::npos)
        length = std::strtoull(lower.c_str() + at + 17, nullptr, 10);
      // A head of 100 bytes with a Content-Length of 20 gives 100 + 4 + 20 = 124 bytes to wait
      // for.
      need = end + 4 + length;
    }
  }
  return got;
}

// Copies bytes both ways until either side closes or the proxy stops; counts those sent down.
void relay(int client, int up, const std::atomic<bool>& stopping, std::atomic<std::uint64_t>& down) {
  char buf[16384];
  bool open = true;
  while (open && !stopping.load()) {
    pollfd p[2] = {{client, POLLIN, 0}, {up, POLLIN, 0}};
    if (::poll(p, 2, kPollMs) <= 0) continue;
    for (int i = 0; i < 2 && open; ++i) {
      // A hangup or an error goes to recv as well, which then returns 0 or less and ends the
      // relay.
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t r = ::recv(p[i].fd, buf, sizeof buf, 0);
      open = r > 0 && write_all(i == 0 ? up : client, buf, static_cast<std::size_t>(r));
      if (open && i == 1) down.fetch_add(static_cast<std::uint64_t>(r));
    }
  }
}

}  // namespace

std::unique_ptr<FlakyProxy> FlakyProxy::start(int upstream_port) {
  std::unique_ptr<FlakyProxy> p(new FlakyProxy());
  p->upstream_port_ = upstream_port;
  p->listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (p->listen_fd_ < 0) return nullptr;
  const int one = 1;
  ::setsockopt(p->listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // Binding to port 0 lets the kernel choose a free port, which getsockname then reads back into
  // a.
  if (::bind(p->listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(p->listen_fd_, 64) != 0 ||
      ::getsockname(p->listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return nullptr;
  p->port_ = ntohs(a.sin_port);
  // The raw pointer stays valid because the destructor joins this thread before the members go.
  p->acceptor_ = std::thread([raw = p.get()] { raw->accept_loop(); });
  return p;
}

FlakyProxy::~FlakyProxy() {
  stopping_.store(true);
  // With the acceptor joined first, no connection can be added after the list is swapped out.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> all;
  {
    std::lock_guard l(m_);
    // The threads are joined outside the lock, since one of them may still need m_ in refuses;
    // joining with it held would deadlock.
    all.swap(connections_);
  }
  for (auto& c : all) c.first.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

void FlakyProxy::accept_loop() {
  while (!stopping_.load()) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard l(m_);
    // A soak makes thousands of connections: the finished ones are joined here.
    std::erase_if(connections_, [](auto& c) {
      // The flag is set after serve has returned, so a join under m_ waits only for a thread that
      // needs the lock no more.
      if (!c.second->load()) return false;
      c.first.join();
      return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    connections_.emplace_back(std::thread([this, client, done] {
                                serve(client);
                                done->store(true);
                              }),
                              done);
  }
}

void FlakyProxy::serve(int client) {
  // Read once, so a later set_mode does not change a connection already being served.
  const ProxyMode mode = mode_.load();
  if (mode == ProxyMode::kEveryOther || mode == ProxyMode::kRefuseMethods) return serve_one_request(client, mode);
  if (mode != ProxyMode::kPass) failed_.fetch_add(1);
  switch (mode) {
    case ProxyMode::kDrop:
      ::close(client);
      return;
    case ProxyMode::kHang:
      while (!stopping_.load()) {
        pollfd p{client, POLLIN, 0};
        // Whatever the client sends is read and thrown away; the loop ends when the client closes
        // or the proxy stops.
        if (::poll(&p, 1, kPollMs) > 0) {
          char buf[4096];
          if (::recv(client, buf, sizeof buf, 0) <= 0) break;
        }
      }
      ::close(client);
      return;
    case ProxyMode::kServerError:
      (void)read_request(client, stopping_);
      answer_status(client);
      return;
    // Only kPass reaches this point, as the other two have returned above.
    case ProxyMode::kPass:
    case ProxyMode::kEveryOther:
    case ProxyMode::kRefuseMethods:
      break;
  }
  const int up = connect_loopback(upstream_port_);
  if (up < 0) {
    ::close(client);
    return;
  }
  relay(client, up, stopping_, bytes_down_);
  ::close(up);
  ::close(client);
}

void FlakyProxy::answer_status(int client) {
  const std::string answer = "HTTP/1.1 " + std::to_string(status_.load()) +
                             " Refused by the test\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  (void)write_all(client, answer.data(), answer.size());
  ::close(client);
}

bool FlakyProxy::refuses(const std::string& request) {
  const std::string method = request.substr(0, request.find(' '));
  // The test may change the refusal rules while connections are being served. The text is looked
  // for in the head alone, so a body holding it is not refused.
  std::lock_guard l(m_);
  if (!refused_text_.empty() && request.substr(0, request.find("\r\n\r\n")).find(refused_text_) != std::string::npos)
    return true;
  return std::find(refused_methods_.begin(), refused_methods_.end(), method) != refused_methods_.end();
}

// One request per connection, so that a kept-alive connection cannot pass every later request: the
// request is read whole, then answered with the error or sent up with "Connection: close" and its
// answer relayed until the server closes.
void FlakyProxy::serve_one_request(int client, ProxyMode mode) {
  std::string request = read_request(client, stopping_);
  const auto head_end = request.find("\r\n");
  if (request.empty() || head_end == std::string::npos) {
    ::close(client);
    return;
  }
  // The counter moves only in kEveryOther: counts 0 and 2 pass, 1 and 3 are refused.
  const bool refuse = mode == ProxyMode::kEveryOther ? accepted_.fetch_add(1) % 2 == 1 : refuses(request);
  if (refuse) {
    failed_.fetch_add(1);
    answer_status(client);
    return;
  }
  // Goes in right after the request line: for "GET / HTTP/1.1" head_end is 14 and the header
  // starts at 16.
  request.insert(head_end + 2, "Connection: close\r\n");
  const int up = connect_loopback(upstream_port_);
  if (up < 0 || !write_all(up, request.data(), request.size())) {
    if (up >= 0) ::close(up);
    ::close(client);
    return;
  }
  relay(client, up, stopping_, bytes_down_);
  ::close(up);
  ::close(client);
}

}  // namespace kst::test
