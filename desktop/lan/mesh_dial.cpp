#include "desktop/lan/mesh_dial.hpp"

#include "core/lan/single_requests.hpp"

namespace kst::desktop::lan {

namespace {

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
  KST_TRY_STATUS(write_op_frame(s, "get"));
  return kst::lan::get_by_name_client(s, name);
}

}  // namespace kst::desktop::lan
