#include "desktop/lan/pair_request_kind.hpp"

#include "core/mesh/device_id.hpp"
#include "core/mesh/peer_name.hpp"

namespace kst::desktop::lan {

kst::lan::PreAuthKind pair_request_pre_auth_kind() {
  return {std::string(kPairRequestKind), [](ByteView payload) -> std::optional<Status> {
            auto r = pairing::pair_request_deserialize(payload);
            if (!r.ok()) return std::nullopt;
            if (!pairing::is_pair_request(*r)) return Status(Error("unexpected pre-auth request"));
            return kst::mesh::peer_device_id_check_opt(r->joiner_mesh_id);
          }};
}

Result<pairing::PairRequest> pair_request_of(ByteView payload) {
  KST_TRY(pairing::PairRequest r, pairing::pair_request_deserialize(payload));
  r.joiner_name = kst::mesh::peer_name_sanitize(r.joiner_name);
  return r;
}

}  // namespace kst::desktop::lan
