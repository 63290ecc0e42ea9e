/*
 * Drives a process into running out of file descriptors and measures the CPU time it uses. A test
 * first starts itself again as a child, so the lowered limit ends with that child. There the
 * constructor fills the descriptor table, free_one opens single slots in it, and the destructor
 * undoes both.
 */
#include "tests/support/descriptor_shortage.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "tests/support/child_process.hpp"

namespace kst::test {

bool rerun_in_child(const char* env_name) {
  if (std::getenv(env_name) != nullptr) return false;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(info->test_suite_name()) + "." + info->name();
  const auto child = run_program({"/proc/self/exe", "--gtest_filter=" + name}, environment_with({{env_name, "1"}}),
                                 std::chrono::seconds(60));
  EXPECT_EQ(child.exit_code, std::optional<int>(0)) << child.out << child.err;
  // A filter that matches no test also exits with 0, so the summary has to show that one test
  // really passed.
  EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
  return true;
}

DescriptorShortage::DescriptorShortage() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  old_soft_ = limit.rlim_cur;
  const int top = ::dup(STDERR_FILENO);
  if (top < 0) return;
  ::close(top);
  // A few above the highest open one, so taking the rest is quick.
  limit.rlim_cur = static_cast<rlim_t>(top) + 32;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  // With top at 10 the limit becomes 42, so at most the 32 numbers 10 to 41 are taken before dup
  // fails.
  for (int fd; (fd = ::dup(STDERR_FILENO)) >= 0;) held_.push_back(fd);
}

DescriptorShortage::~DescriptorShortage() {
  for (int fd : held_) ::close(fd);
  rlimit limit{};
  // The limits are read again so that the hard limit goes back unchanged.
  if (old_soft_ != 0 && ::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = static_cast<rlim_t>(old_soft_);
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

void DescriptorShortage::free_one() {
  if (held_.empty()) return;
  ::close(held_.back());
  held_.pop_back();
}

double cpu_share_over(std::chrono::milliseconds window) {
  const auto cpu = [] {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    // User and system time of all threads: two threads busy throughout give about 2.0.
    return std::chrono::duration<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           std::chrono::duration<double, std::micro>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
  };
  const auto before = cpu();
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(window);
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - t0;
  return (cpu() - before) / wall;
}

}  // namespace kst::test
