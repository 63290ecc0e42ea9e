#pragma once
// For tests of what code does out of file descriptors. The limit is the process's, so such a test
// runs itself again as a child of the test binary, whose limit it lowers:
//
//   if (test::rerun_in_child("KST_TEST_X_CHILD")) return;  // the parent: the child passed, or failed here
//   ...                                                      // the child
//   test::DescriptorShortage shortage;                       // from here no descriptor opens
//
// A socket the test means to connect is made before the shortage: connecting takes no descriptor
// of the connecting side, accepting takes one.

#include <chrono>
#include <vector>

namespace kst::test {

// In the parent (`env_name` unset): runs the current test alone in a child with `env_name` set,
// records a failure unless it passed, and returns true. In the child: false.
bool rerun_in_child(const char* env_name);

class DescriptorShortage {
 public:
  // Lowers the soft limit to a little above the descriptors open now and takes the rest.
  DescriptorShortage();
  // Gives back every descriptor taken and the limit.
  ~DescriptorShortage();
  DescriptorShortage(const DescriptorShortage&) = delete;
  DescriptorShortage& operator=(const DescriptorShortage&) = delete;

  // Lets one descriptor go: the next open takes it.
  void free_one();
  // Descriptors still taken (none taken: the shortage could not be made).
  std::size_t taken() const { return held_.size(); }

 private:
  std::vector<int> held_;
  unsigned long long old_soft_ = 0;
};

// The share of one core this process's threads used over `window`, measured by sleeping through it.
double cpu_share_over(std::chrono::milliseconds window);

}  // namespace kst::test
