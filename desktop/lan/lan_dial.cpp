#include "desktop/lan/lan_dial.hpp"

#include "core/error/core_error.hpp"

namespace kst::desktop::lan {

using namespace std::chrono_literals;

namespace {

Result<std::unique_ptr<DialedSession>> lan_dial_one(platform::TcpNetwork& network, const platform::TcpAddress& to,
                                                    const kst::lan::HandshakeContext& ctx,
                                                    std::optional<std::string_view> expected, DialWatch* watch) {
  KST_TRY(std::unique_ptr<platform::TcpStream> stream, network.connect(to, kDialConnectTimeout));
  if (watch) watch->opened(*stream);
  auto hello = [&]() -> Result<kst::lan::Handshake> {
    KST_TRY_STATUS(stream->set_timeouts(30s, 30s));
    return kst::lan::lan_hello_client(*stream, ctx, expected);
  }();
  if (!hello.ok()) {
    if (watch) watch->closed(*stream);
    return std::move(hello).error();
  }
  platform::TcpStream& s = *stream;
  return std::unique_ptr<DialedSession>(new DialedSession{
      std::move(stream), kst::lan::Session(s, std::move(hello->peer), std::move(hello->keys)), to, watch});
}

}  // namespace

Result<std::unique_ptr<DialedSession>> lan_dial_session(platform::TcpNetwork& network,
                                                        std::span<const platform::TcpAddress> addresses,
                                                        const kst::lan::HandshakeContext& ctx,
                                                        std::optional<std::string_view> expected, DialWatch* watch) {
  if (addresses.empty()) return core_error(CoreError::plain(CoreErrorCode::kPeerNotAvailable));
  std::optional<Error> last;
  for (const auto& a : addresses.first(std::min(addresses.size(), kDialAddressesMax))) {
    auto dialed = lan_dial_one(network, a, ctx, expected, watch);
    if (dialed.ok()) return dialed;
    last = std::move(dialed).error();
  }
  return std::move(*last);
}

}  // namespace kst::desktop::lan
