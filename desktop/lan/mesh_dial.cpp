#include "desktop/lan/mesh_dial.hpp"

#include "core/lan/single_requests.hpp"

namespace kst::desktop::lan {

namespace {

constexpr std::uint32_t kGetFromVersion = 6;

Result<std::unique_ptr<DialedSession>> dial_one(platform::TcpNetwork& network, const kst::mesh::SocketAddress& addr,
                                                const kst::lan::HandshakeContext& ctx,
                                                std::optional<std::string_view> expected, DialWatch* watch) {
  const platform::TcpAddress to{kst::mesh::ip_address_text(addr.ip), addr.port};
  return lan_dial_session(network, {&to, 1}, ctx, expected, watch);
}

}  // namespace

Result<std::optional<Bytes>> mesh_dial_get(platform::TcpNetwork& network, const kst::mesh::SocketAddress& addr,
                                           const kst::lan::HandshakeContext& ctx, std::string_view expected_id,
                                           std::string_view name, DialWatch* watch) {
  KST_TRY(auto dialed, dial_one(network, addr, ctx, expected_id, watch));
  kst::lan::Session& s = dialed->session;
  if (s.peer().version < kGetFromVersion) return std::optional<Bytes>();
  KST_TRY_STATUS(s.send_op("get"));
  return kst::lan::get_by_name_client(s, name);
}

}  // namespace kst::desktop::lan
