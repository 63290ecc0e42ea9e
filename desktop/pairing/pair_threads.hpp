#pragma once
// The short-lived threads of pairing (connection workers, connect races, dials, accepts), owned
// by one bin: finished ones are joined when the next starts, and the rest when the bin goes, so
// none outlives the object that started it and a race's losers never hold up its winner.

#include "desktop/service/thread_bin.hpp"

namespace kst::desktop::pairing {

using PairThreads = service::ThreadBin;

}  // namespace kst::desktop::pairing
