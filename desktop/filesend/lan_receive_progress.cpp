/*
 * Turns one receive event into the progress payload for the pages: std::visit picks the overload
 * that matches the variant's alternative, so an alternative added without an overload here does
 * not compile.
 */
#include "desktop/filesend/lan_receive_progress.hpp"

namespace kst::desktop::filesend {
namespace {

struct LanReceivePayload {
  LanFileProgressEvent operator()(const LanReceiveStarted& s) const {
    return lan_progress_start(TransferDirection::kReceive, s.id, s.name, s.from_name, s.total);
  }
  // Advance and failure events carry no names, so those texts go out empty.
  LanFileProgressEvent operator()(const LanReceiveAdvanced& a) const {
    return lan_progress_update(TransferDirection::kReceive, a.id, {}, {}, a.done, a.total);
  }
  LanFileProgressEvent operator()(const LanReceiveFailed& f) const {
    return lan_progress_error(TransferDirection::kReceive, f.id, {}, {}, f.message);
  }
};

}  // namespace

LanFileProgressEvent lanfile_progress_payload(const LanReceiveProgress& progress) {
  return std::visit(LanReceivePayload{}, progress);
}

}  // namespace kst::desktop::filesend
