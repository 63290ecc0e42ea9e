#include "core/base/log.hpp"

#include <gtest/gtest.h>

namespace kst {
namespace {

TEST(Log, LinesReachTheInstalledSink) {
  auto mem = std::make_shared<MemoryLogSink>();
  auto previous = set_log_sink(mem);
  log_line("warn: disk almost full");
  log_fmt("pair: attempt {} of {}", 2, 3);
  set_log_sink(previous);
  EXPECT_EQ(mem->lines(), (std::vector<std::string>{"warn: disk almost full", "pair: attempt 2 of 3"}));
  EXPECT_TRUE(mem->contains("attempt 2"));
}

}  // namespace
}  // namespace kst
