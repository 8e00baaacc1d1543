// The mappings reader on this process: a file mapped at an offset is found
// with its address range, permissions, offset and path; a path longer than
// the field is cut and says so; this process read by its number is read as
// it is by "self". The allocating reader keeps each path whole, spaces and
// all, and reads the same mappings as the fixed one.
#include "process_maps.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <ostream>
#include <stdlib.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

class ProcessMaps : public testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/process maps XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
  }
  void TearDown() override {
    for (const std::string& file : files)
      unlink(file.c_str());
    rmdir(dir.c_str());
  }
  // Two pages of FILE (under the scratch folder), the second mapped.
  uint32_t map_second_page(const std::string& name) {
    const std::string file = dir + "/" + name;
    files.push_back(file);
    const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, 8192), 0);
    void* p = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, fd, 4096);
    close(fd);
    EXPECT_NE(p, MAP_FAILED);
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
  }
  std::string dir;
  std::vector<std::string> files;
};

TEST_F(ProcessMaps, FindsAFileMappedAtAnOffset) {
  const uint32_t at = map_second_page("short");
  mapping_info m;
  ASSERT_TRUE(mapping_at(at + 100, m));
  EXPECT_EQ(m.lo, at);
  EXPECT_EQ(m.hi, at + 4095);
  EXPECT_STREQ(m.perms, "r--p");
  EXPECT_EQ(m.offset, 4096u);
  EXPECT_STREQ(m.path, (dir + "/short").c_str());
  EXPECT_TRUE(m.path_whole);
}

TEST_F(ProcessMaps, CutsAPathLongerThanTheFieldAndSaysSo) {
  const std::string name(200, 'n');
  const uint32_t at = map_second_page(name);
  mapping_info m;
  ASSERT_TRUE(mapping_at(at, m));
  EXPECT_FALSE(m.path_whole);
  const std::string whole = dir + "/" + name;
  EXPECT_EQ(std::string(m.path), whole.substr(0, sizeof m.path - 1));
}

// Up to 512 mappings, kept without allocating while the file is read.
struct seen {
  mapping_info list[512];
  unsigned count = 0;
};

bool keep(const mapping_info& m, void* context) {
  seen& s = *static_cast<seen*>(context);
  if (s.count < 512) s.list[s.count++] = m;
  return true;
}

TEST_F(ProcessMaps, ReadsThisProcessByItsNumberAsBySelf) {
  static seen by_self, by_number;
  ASSERT_TRUE(for_each_mapping(keep, &by_self));
  ASSERT_TRUE(for_each_mapping_of(getpid(), keep, &by_number));
  ASSERT_GT(by_self.count, 3u);
  ASSERT_EQ(by_number.count, by_self.count);
  for (unsigned i = 0; i < by_self.count; ++i) {
    EXPECT_EQ(by_number.list[i].lo, by_self.list[i].lo);
    EXPECT_EQ(by_number.list[i].hi, by_self.list[i].hi);
    EXPECT_STREQ(by_number.list[i].path, by_self.list[i].path);
  }
}

// File names whose paths the allocating reader must keep whole: short,
// longer than the fixed field, with spaces inside and at the end.
struct file_name {
  const char* label;
  std::string name;
};

void PrintTo(const file_name& f, std::ostream* out) {
  *out << f.label;
}

class WholePaths : public ProcessMaps, public testing::WithParamInterface<file_name> {};

TEST_P(WholePaths, KeepsThePathWhole) {
  const uint32_t at = map_second_page(GetParam().name);
  const whole_mapping* found = nullptr;
  const std::vector<whole_mapping> all = mappings_of(getpid());
  for (const whole_mapping& m : all)
    if (m.lo == at) found = &m;
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->hi, at + 4095);
  EXPECT_STREQ(found->perms, "r--p");
  EXPECT_EQ(found->offset, 4096u);
  EXPECT_EQ(found->path, dir + "/" + GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Names, WholePaths,
    testing::Values(file_name{"Short", "short"},
                    file_name{"LongerThanTheFieldWithSpaces",
                              std::string(200, 'n') + " and spaces " + std::string(40, 'm')},
                    file_name{"EndingInSpaces", "ends in spaces  "}),
    [](const testing::TestParamInfo<file_name>& info) { return std::string(info.param.label); });

TEST_F(ProcessMaps, TheAllocatingReaderReadsWhatTheFixedOneReads) {
  static seen fixed;
  const uint32_t at = map_second_page(std::string(200, 'w') + " long");
  // Read once first, so that the heap has grown to what reading takes and
  // stays as both readers find it.
  EXPECT_FALSE(mappings_of(0).empty());
  ASSERT_TRUE(for_each_mapping(keep, &fixed));
  const std::vector<whole_mapping> whole = mappings_of(0);
  ASSERT_EQ(whole.size(), fixed.count);
  bool long_one = false;
  for (unsigned i = 0; i < fixed.count; ++i) {
    const mapping_info& f = fixed.list[i];
    EXPECT_EQ(whole[i].lo, f.lo);
    EXPECT_EQ(whole[i].hi, f.hi);
    EXPECT_EQ(whole[i].inode, f.inode);
    EXPECT_EQ(whole[i].path.substr(0, sizeof f.path - 1), f.path);
    EXPECT_EQ(whole[i].path.size() < sizeof f.path, f.path_whole);
    long_one |= whole[i].lo == at && !f.path_whole;
  }
  EXPECT_TRUE(long_one);
}

}  // namespace
