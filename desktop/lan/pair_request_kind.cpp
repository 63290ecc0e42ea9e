#include "desktop/lan/pair_request_kind.hpp"

#include "core/mesh/device_id.hpp"

namespace kst::desktop::lan {

kst::lan::PreAuthKind pair_request_pre_auth_kind() {
  return {std::string(kPairRequestKind), [](ByteView payload) -> std::optional<Status> {
            auto r = kst::pairing::pair_request_deserialize(payload);
            if (!r.ok()) return std::nullopt;
            if (!kst::pairing::is_pair_request(*r)) return Status(Error("unexpected pre-auth request"));
            return kst::mesh::peer_device_id_check_opt(r->joiner_mesh_id);
          }};
}

}  // namespace kst::desktop::lan
