// Which pairs of accesses need a barrier between them.
#include <gtest/gtest.h>

#include <vector>

#include "platform/graphics/hazard_tracker.h"

namespace {

// Buffers are plain numbers here, listed reads first: {{1}, {2}} reads buffer 1 and writes buffer
// 2.
struct Access {
  std::vector<uint64_t> reads;
  std::vector<uint64_t> writes;
};

TEST(HazardTracker, PairsOfAccesses) {
  struct Case {
    const char* name;
    Access first;
    Access second;
    bool barrier;
  };
  // A barrier is expected when both accesses share a buffer and at least one of them writes it. In
  // the copy case the first writes 2 and the second reads 2, so the answer is true.
  const Case cases[] = {
      {"read after write", {{}, {1}}, {{1}, {}}, true},
      {"write after write", {{}, {1}}, {{}, {1}}, true},
      {"write after read", {{1}, {}}, {{}, {1}}, true},
      {"read after read", {{1}, {}}, {{1}, {}}, false},
      {"different buffers", {{1}, {2}}, {{3}, {4}}, false},
      {"copy after a dispatch that wrote its source", {{1}, {2}}, {{2}, {5}}, true},
      {"dispatch that writes a copy's source", {{5}, {6}}, {{7}, {5}}, true},
      {"nothing accessed", {{}, {}}, {{}, {1}}, false},
  };
  for (const Case& c : cases) {
    // Every case runs through the same assertions, so the name tells which one failed.
    SCOPED_TRACE(c.name);
    platform::HazardTracker t;
    EXPECT_FALSE(t.NeedsBarrier(c.first.reads, c.first.writes));
    t.Record(c.first.reads, c.first.writes);
    EXPECT_EQ(t.NeedsBarrier(c.second.reads, c.second.writes), c.barrier);
    t.Clear();
    // Repeats the question just asked, so where the answer was true, the change comes from
    // Clear().
    EXPECT_FALSE(t.NeedsBarrier(c.second.reads, c.second.writes)) << "a barrier orders everything before it";
  }
}

TEST(HazardTracker, RemembersEveryAccessSinceTheLastBarrier) {
  platform::HazardTracker t;
  const std::vector<uint64_t> none;
  const std::vector<uint64_t> a{1}, b{2}, c{3};
  t.Record(a, none);
  t.Record(none, b);
  t.Record(c, none);
  // By now buffers 1 and 3 have been read and 2 written. Writing 1 conflicts with a read two
  // records back, so a tracker that kept just the latest access would fail here.
  EXPECT_TRUE(t.NeedsBarrier(none, a));   // written after the earliest read
  EXPECT_TRUE(t.NeedsBarrier(b, none));
  EXPECT_FALSE(t.NeedsBarrier(c, none));
  EXPECT_TRUE(t.AnyWritten());
}

}  // namespace
