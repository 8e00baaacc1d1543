/*
 * Checks the worker's array routines, its seek and its walk over index ranges against fixed
 * answers and against the reference model. A range test builds a record full of canary bytes, runs
 * task_body on it in the calling thread and reads the results back from the record's state. The
 * seek tests call first_permutation and next_permutation directly and compare permutation and
 * digits. Ranges are half-open, and an index keeps its parity wherever a range starts, which is
 * what lets partial checksums be added up.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "factorial_table.h"
#include "reference_counting.h"
#include "worker.h"

namespace {

constexpr unsigned char canary = 0xA5;
// Negative as an int32_t, so it can never be mistaken for a permutation element or a digit, which
// lie in 0 ... 12.
constexpr int32_t canary_word = static_cast<int32_t>(0xA5A5A5A5);

// A record filled with canary bytes except for the fields main sets.
worker_record canary_record(int32_t n, int32_t start, int32_t end) {
  worker_record record;
  std::memset(&record, canary, sizeof record);
  record.state.factorials = factorials.entry;
  record.state.n = n;
  record.state.start = start;
  record.state.end = end;
  // In main these two zeros come from clearing the whole record; here the fill has put canaries
  // there, so they are set by hand.
  record.state.max_flips = 0;
  record.state.checksum = 0;
  return record;
}

// Builds each permutation from its index alone, so an error cannot carry over from one index to
// the next. The sign follows the index itself, not the position in the range: for n = 5 and [1, 2)
// the permutation 1 0 2 3 4 takes one flip, and the odd index makes the checksum -1.
reference::totals reference_range(int32_t n, int32_t start, int32_t end) {
  reference::totals t;
  for (int32_t x = start; x < end; ++x) {
    const int32_t f = reference::flips(reference::at_index(n, x).perm);
    t.checksum += x % 2 == 0 ? f : -f;
    t.max_flips = std::max(t.max_flips, f);
  }
  return t;
}

std::vector<int32_t> prefix(const int32_t* array, int32_t from, int32_t to) {
  return std::vector<int32_t>(array + from, array + to);
}

TEST(ArrayRoutines, MaxAndMinCompareSigned) {
  EXPECT_EQ(max(-3, 2), 2);
  EXPECT_EQ(max(INT32_MIN, -1), -1);
  EXPECT_EQ(min(-3, 2), -3);
  EXPECT_EQ(min(INT32_MAX, 0), 0);
}

TEST(ArrayRoutines, CopyReturnsThePositionPastTheLastElementWritten) {
  int32_t source[4] = {7, 8, 9, 10};
  // The fifth element, -1, lies just past the four copied ones and shows an overrun.
  int32_t destination[5] = {0, 0, 0, 0, -1};
  EXPECT_EQ(copy(destination, source, 4), destination + 4);
  EXPECT_EQ(prefix(destination, 0, 5), (std::vector<int32_t>{7, 8, 9, 10, -1}));
  EXPECT_EQ(copy(destination, source, 0), destination);
}

// `last` is an inclusive position: rotate with last = 4 moves the first element to position 4 and
// shifts five elements in all, leaving the 5 behind them alone.
TEST(ArrayRoutines, RotateAndReverseTouchOnlyPositionsUpToLast) {
  struct row {
    void (*routine)(int32_t*, int32_t);
    int32_t last;
    std::vector<int32_t> expected;
  };
  const row rows[] = {
      {rotate, 0, {0, 1, 2, 3, 4, 5}},  {rotate, 1, {1, 0, 2, 3, 4, 5}},
      {rotate, 4, {1, 2, 3, 4, 0, 5}},  {reverse, 0, {0, 1, 2, 3, 4, 5}},
      {reverse, 3, {3, 2, 1, 0, 4, 5}}, {reverse, 4, {4, 3, 2, 1, 0, 5}},
  };
  for (const row& r : rows) {
    int32_t array[6] = {0, 1, 2, 3, 4, 5};
    r.routine(array, r.last);
    EXPECT_EQ(prefix(array, 0, 6), r.expected) << "last " << r.last;
  }
}

// The two results default to 0 because the tests that compare with the model fill in only n, start
// and end.
struct range_case {
  int32_t n, start, end, checksum = 0, max_flips = 0;
};

TEST(Worker, RangesGiveTheirPartialResults) {
  // The four quarters of n = 4 add up to the full report: 2 + 2 - 2 + 2 = 4, with 4 as the largest
  // flip count. The empty ranges must leave both results at 0.
  const range_case cases[] = {
      {3, 0, 6, 2, 2},      {4, 0, 6, 2, 2},   {4, 6, 12, 2, 3},
      {4, 12, 18, -2, 4},   {4, 18, 24, 2, 4}, {5, 1, 2, -1, 1},
      {5, 119, 120, -3, 3}, {5, 0, 0, 0, 0},   {5, 5, 5, 0, 0},
  };
  for (const range_case& c : cases) {
    worker_record record = canary_record(c.n, c.start, c.end);
    EXPECT_EQ(task_body(&record), nullptr);
    EXPECT_EQ(record.state.checksum, c.checksum) << c.n << " [" << c.start << ", " << c.end << ")";
    EXPECT_EQ(record.state.max_flips, c.max_flips)
        << c.n << " [" << c.start << ", " << c.end << ")";
  }
}

TEST(Worker, SplittingAtAnyBoundariesGivesTheWholeRangesResult) {
  const int32_t n = 8;
  const reference::totals whole = reference::over_all(n);
  // The pieces include the single indices 0, 777 and 40319 = 8! - 1. Those starting at 1, 777 and
  // 40319 begin on an odd index, so a sign counted from the start of the range would give a wrong
  // sum.
  const int32_t boundaries[] = {0, 1, 777, 778, 20000, 40319, 40320};
  int32_t checksum = 0, max_flips = 0;
  for (size_t i = 0; i + 1 < std::size(boundaries); ++i) {
    worker_record record = canary_record(n, boundaries[i], boundaries[i + 1]);
    task_body(&record);
    checksum += record.state.checksum;
    max_flips = std::max(max_flips, record.state.max_flips);
  }
  EXPECT_EQ(checksum, whole.checksum);
  EXPECT_EQ(max_flips, whole.max_flips);
}

// Runs one range (start below n!) on a canary record and checks all that the worker may
// leave behind: the two results, perm and count at the range's last index
// (the model's), and canaries everywhere else: thread, spacer, count[0] and
// positions n ... 11.
void expect_range_matches_model(int32_t n, int32_t start, int32_t end) {
  SCOPED_TRACE(testing::Message() << "n " << n << " [" << start << ", " << end << ")");
  worker_record record = canary_record(n, start, end);
  task_body(&record);
  const unsigned char* head = reinterpret_cast<const unsigned char*>(&record);
  // ASSERT stops at the first overwritten byte instead of reporting one failure for each byte.
  for (size_t i = 0; i < offsetof(worker_record, state); ++i)
    ASSERT_EQ(head[i], canary) << "byte " << i << " of thread and spacer";
  EXPECT_EQ(record.state.count[0], canary_word);
  for (int32_t i = n; i < max_length; ++i) {
    EXPECT_EQ(record.state.perm[i], canary_word) << "perm " << i;
    EXPECT_EQ(record.state.count[i], canary_word) << "count " << i;
  }
  const reference::totals expected = reference_range(n, start, end);
  EXPECT_EQ(record.state.checksum, expected.checksum);
  EXPECT_EQ(record.state.max_flips, expected.max_flips);
  // An empty range must still leave the permutation and digits of its start. That is why start has
  // to be below n!: at n! the model's digits wrap to all zeros, whereas the seek gives a top digit
  // of n.
  const reference::indexed last = reference::at_index(n, start < end ? end - 1 : start);
  EXPECT_EQ(prefix(record.state.perm, 0, n), prefix(last.perm.data(), 0, n));
  EXPECT_EQ(prefix(record.state.count, 1, n), prefix(last.digits.data(), 1, n));
}

TEST(Worker, TouchesOnlyItsOwnPartOfTheRecord) {
  const int32_t n12 = factorials.entry[12];
  // The rows for 11 and 12 stay short because the model rebuilds each index from scratch. 39916800
  // is 11!, so that row covers the last 100 indices of length 11; n12 / 2 is 6 · 11!, where the
  // top digit becomes 6.
  const range_case cases[] = {{3, 0, 6},
                              {4, 5, 17},
                              {5, 3, 100},
                              {8, 100, 40320},
                              {9, 0, 0},
                              {10, 7, 7},
                              {11, 39916700, 39916800},
                              {12, n12 - 60, n12},
                              {12, n12 / 2, n12 / 2 + 30}};
  for (const range_case& c : cases)
    expect_range_matches_model(c.n, c.start, c.end);
}

// n = 3 and 4, where one block of the walk is the whole range or bigger:
// every range there is.
TEST(Worker, EveryRangeOfTheShortestLengths) {
  // Start stops short of n! while end may reach it, which gives 27 ranges for n = 3 and 324 for n
  // = 4, the empty ones included.
  for (int32_t n = 3; n <= 4; ++n)
    for (int32_t start = 0; start < factorials.entry[n]; ++start)
      for (int32_t end = start; end <= factorials.entry[n]; ++end)
        expect_range_matches_model(n, start, end);
}

// Ranges that start and end on either side of the 24-index boundaries, and
// ones whose block steps carry into the higher digits (5!, 6!, 7! ...).
TEST(Worker, RangesAroundBlockBoundaries) {
  // For example, [25, 47) lies inside the block 24 ... 47 and touches neither of its edges, while
  // [23, 25) takes one index from each side of a boundary. [5039, 5041) for n = 8 crosses 7!,
  // where digit 7 goes from 0 to 1 and the lower digits return to 0.
  const range_case cases[] = {
      {5, 0, 24},
      {5, 0, 25},
      {5, 1, 24},
      {5, 23, 25},
      {5, 23, 24},
      {5, 24, 48},
      {5, 25, 47},
      {5, 47, 49},
      {5, 22, 74},
      {5, 96, 120},
      {5, 95, 120},
      {5, 97, 119},
      {6, 119, 121},
      {6, 100, 250},
      {6, 0, 720},
      {6, 697, 720},
      {7, 710, 770},
      {7, 4990, 5040},
      {8, 5039, 5041},
      {8, 40295, 40320},
      {9, 40319, 40345},
      {12, 24 * 1000, 24 * 1001},
      {12, 39916800 - 1, 39916800 + 49},
  };
  for (const range_case& c : cases)
    expect_range_matches_model(c.n, c.start, c.end);
}

// Random sub-ranges of every length from a fixed seed, so that a failure
// can be replayed.
TEST(Worker, RandomSubRangesMatchTheModel) {
  std::mt19937 random(20240613);
  for (int32_t n = 3; n <= max_length; ++n) {
    const int32_t total = factorials.entry[n];
    for (int i = 0; i < 40; ++i) {
      // Both bounds of the distribution are inclusive, so start stays below n! and start + length
      // never passes it. A length of 0 can occur, and 150 indices are enough to span several
      // blocks of 24.
      const int32_t start = std::uniform_int_distribution<int32_t>(0, total - 1)(random);
      const int32_t longest = std::min(total - start, 150);
      const int32_t length = std::uniform_int_distribution<int32_t>(0, longest)(random);
      expect_range_matches_model(n, start, start + length);
    }
  }
}

struct seek_case {
  int32_t index;
  // May be shorter than the permutation; only as many positions as are listed get compared.
  std::vector<int32_t> perm_prefix;
  std::vector<int32_t> count;  // positions 1 ... 11
  int32_t flips;
};

TEST(Seek, IndicesOfLengthTwelve) {
  const int32_t n12 = factorials.entry[12];
  const std::vector<int32_t> none(11, 0);
  std::vector<int32_t> half = none, last;
  // The list starts at position 1, so element 10 is digit 11, the top one: 12! / 2 = 6 · 11!. In
  // `last` each digit k has its largest value, k, which is index 12! - 1.
  half[10] = 6;
  for (int32_t k = 1; k < 12; ++k)
    last.push_back(k);
  // Index 5 is 2 · 2! + 1, so digit 2 is 2 and digit 1 is 1. Rotating the first three elements by
  // 2 gives 2 0 1, then the first two by 1 gives 0 2 1; with 0 in front there is nothing to flip.
  const seek_case cases[] = {
      {1, {1, 0, 2, 3}, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1},
      {2, {1, 2, 0, 3}, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 2},
      {5, {0, 2, 1, 3}, {1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
      {6, {1, 2, 3, 0, 4}, {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, 3},
      {24, {1, 2, 3, 4, 0, 5}, {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, 4},
      {n12 / 2, {6, 7, 8, 9, 10, 11, 0, 1, 2, 3, 4, 5}, half, 1},
      {n12 - 1, {3, 11, 7, 1, 5, 9, 0, 2, 4, 6, 8, 10}, last, 17},
  };
  for (const seek_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "index " << c.index);
    worker_record record = canary_record(12, c.index, c.index + 1);
    first_permutation(&record.state, c.index);
    EXPECT_EQ(prefix(record.state.perm, 0, c.perm_prefix.size()), c.perm_prefix);
    EXPECT_EQ(prefix(record.state.count, 1, 12), c.count);
    EXPECT_EQ(record.state.count[0], canary_word);
    // One index, which for the last one is a range ending at 12!.
    task_body(&record);
    EXPECT_EQ(record.state.max_flips, c.flips);
    EXPECT_EQ(record.state.checksum, c.index % 2 == 0 ? c.flips : -c.flips);
  }
}

// Index n! is one past the last, yet a worker can be given it as its start: with four workers and
// n = 3 the fourth gets [6, 6). The top digit is then n!/(n-1)! = n, outside its usual range, and
// rotating n elements by n changes nothing.
TEST(Seek, IndexNFactorialGivesTheIdentityWithTheTopDigitN) {
  for (int32_t n = 3; n <= max_length; ++n) {
    worker_record record = canary_record(n, 0, 0);
    first_permutation(&record.state, factorials.entry[n]);
    for (int32_t i = 0; i < n; ++i)
      EXPECT_EQ(record.state.perm[i], i) << n;
    for (int32_t k = 1; k < n - 1; ++k)
      EXPECT_EQ(record.state.count[k], 0) << n;
    EXPECT_EQ(record.state.count[n - 1], n);
    for (int32_t i = n; i < max_length; ++i)
      EXPECT_EQ(record.state.perm[i], canary_word) << n;
  }
}

// Every index of every length up to 8: the seek lands on the model's
// permutation and digits, and so does one step from the index before.
TEST(Seek, EqualsSteppingOnceFromThePreviousIndex) {
  for (int32_t n = 3; n <= 8; ++n) {
    worker_state stepped;
    std::memset(&stepped, canary, sizeof stepped);
    stepped.n = n;
    stepped.factorials = factorials.entry;
    // The only seek for `stepped`; from here on it moves by next_permutation alone, so an error in
    // a step would stay visible at the following indices.
    first_permutation(&stepped, 0);
    for (int32_t x = 0; x < factorials.entry[n]; ++x) {
      const reference::indexed model = reference::at_index(n, x);
      // Copying `stepped` gives both states the same canaries, so the comparisons over all
      // max_length positions also show a write outside the first n.
      worker_state sought = stepped;
      first_permutation(&sought, x);
      ASSERT_EQ(prefix(sought.perm, 0, n), prefix(model.perm.data(), 0, n)) << n << " seek " << x;
      ASSERT_EQ(prefix(sought.count, 1, n), prefix(model.digits.data(), 1, n))
          << n << " seek " << x;
      ASSERT_EQ(prefix(stepped.perm, 0, max_length), prefix(sought.perm, 0, max_length))
          << n << " step to " << x;
      ASSERT_EQ(prefix(stepped.count, 0, max_length), prefix(sought.count, 0, max_length))
          << n << " step to " << x;
      // No step is taken from the last index, which has no successor within the length.
      if (x + 1 < factorials.entry[n]) next_permutation(&stepped);
    }
  }
}

}  // namespace
