// A scratch folder is made fresh under $TMPDIR, and removed with what it
// holds unless it is to be kept.
#include "scratch_folder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

class ScratchFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    // Made before TMPDIR is changed, so it lies in the caller's own temporary folder and holds all
    // that the tests make.
    base = make_fresh_folder(std::filesystem::temp_directory_path(), "scratch folder test");
    ASSERT_FALSE(base.empty());
    const char* tmp = std::getenv("TMPDIR");
    if (tmp) saved_tmpdir = tmp;
    // Kept apart from the value, since an unset TMPDIR and an empty one are restored differently.
    had_tmpdir = tmp != nullptr;
    setenv("TMPDIR", base.c_str(), 1);
  }
  void TearDown() override {
    if (had_tmpdir)
      setenv("TMPDIR", saved_tmpdir.c_str(), 1);
    else
      unsetenv("TMPDIR");
    std::filesystem::remove_all(base);
  }
  std::string base, saved_tmpdir;
  bool had_tmpdir = false;
};

TEST_F(ScratchFolderTest, RemovedWithWhatItHoldsUnlessKept) {
  std::string removed, kept;
  {
    // Both get the same name, so only the suffix can tell them apart.
    scratch_folder a("run", false), b("run", true);
    ASSERT_FALSE(a.path().empty());
    ASSERT_FALSE(b.path().empty());
    EXPECT_NE(a.path(), b.path());
    EXPECT_EQ(std::filesystem::path(a.path()).parent_path(), base);
    EXPECT_EQ(std::filesystem::path(a.path()).filename().string().rfind("run-", 0), 0u);
    // The temporary stream is closed at the end of this statement; the file makes removal deal
    // with a folder that is not empty.
    std::ofstream(a.path() + "/file") << "x";
    removed = a.path();
    kept = b.path();
  }
  EXPECT_FALSE(std::filesystem::exists(removed));
  EXPECT_TRUE(std::filesystem::is_directory(kept));
}

TEST_F(ScratchFolderTest, EmptyWhereNoFolderCanBeMade) {
  // mkdtemp does not create missing parents, so it fails here; TearDown puts TMPDIR back.
  setenv("TMPDIR", (base + "/missing").c_str(), 1);
  scratch_folder none("run", false);
  EXPECT_TRUE(none.path().empty());
}

}  // namespace
