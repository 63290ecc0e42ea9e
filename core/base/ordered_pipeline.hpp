#pragma once
// A three-stage pipeline over a run of numbered items that must enter and leave in order while
// the costly middle step runs on several threads: a file's chunks read from a socket, opened and
// re-sealed, and written out in sequence, or read from a file, sealed and sent.
//
// Each item lives in one of a few slots (item i in slot i % slots) and passes through
//   fill  (in order, on the thread that calls run),
//   work  (any order, on the workers),
//   drain (in order, on a thread of its own),
// or, with `caller_drains`, fill on a thread of its own and drain on the caller's, so the stage
// that owns a session always runs on the session's thread. A slot's buffer is reused from item to
// item and wiped when the run ends.
//
// A failing stage ends the run at its item: the items before it still finish every stage, and the
// run reports the failure of the earliest item (a fill that breaks after three chunks leaves three
// chunks drained).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"

namespace kst {

struct PipelineStages {
  std::function<Status(std::uint64_t item, Bytes& buffer)> fill;
  std::function<Status(std::uint64_t item, Bytes& buffer)> work;
  std::function<Status(std::uint64_t item, Bytes& buffer)> drain;
};

struct PipelineShape {
  unsigned workers = 1;
  unsigned slots = 3;  // at least workers + 2 keeps every stage busy
  bool caller_drains = false;
};

struct PipelineOutcome {
  std::uint64_t drained_to = 0;  // one past the last item drained (`first` when none was)
  Status status;                 // the earliest item's failure, or success when every item drained
};

// The shape for processor-bound work: as many workers as the machine has threads less the two
// in-order stages, between 1 and `most_workers`, and two slots more than workers.
PipelineShape pipeline_shape(unsigned most_workers, bool caller_drains);

class OrderedPipeline {
 public:
  OrderedPipeline(PipelineShape shape, PipelineStages stages);
  OrderedPipeline(const OrderedPipeline&) = delete;
  OrderedPipeline& operator=(const OrderedPipeline&) = delete;

  // Items [first, end), returning once every thread it started has ended.
  PipelineOutcome run(std::uint64_t first, std::uint64_t end);

  // One past the last item drained so far; any thread may read it while the run goes on.
  std::uint64_t drained_to() const { return drained_to_.load(std::memory_order_acquire); }

 private:
  PipelineShape shape_;
  PipelineStages stages_;
  std::atomic<std::uint64_t> drained_to_{0};
};

}  // namespace kst
