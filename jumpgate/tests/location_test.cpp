// Places in the library named from its own symbol tables.
#include <gtest/gtest.h>

#include "jumpgate.h"
#include "location.h"

namespace {

library_locations built_library() {
  library_locations lib;
  lib.load(JUMPGATE_LIBRARY_PATH);
  return lib;
}

TEST(Location, NamesAStubAndTheOffsetIntoIt) {
  library_locations lib = built_library();
  EXPECT_STREQ(lib.offset(JUMPGATE_IMAGE_LOOKUP).text, "libjumpgate.so+0x400 (_G_lookup)");
  EXPECT_STREQ(lib.offset(JUMPGATE_IMAGE_LOOKUP + 0x11).text,
               "libjumpgate.so+0x411 (_G_lookup+0x11)");
  // the later stubs are exported before their boundary, so the boundary
  // is named from the exported address
  std::string boundary = lib.offset(JUMPGATE_IMAGE_LOOKUP_PLT).text;
  EXPECT_EQ(boundary.rfind("libjumpgate.so+0xc00 (_G_lookup_plt+0x", 0), 0u) << boundary;
}

TEST(Location, NamesLocalLabelsFromTheFullSymbolTable) {
  library_locations lib = built_library();
  // _normal_jmp is not exported; only the full symbol table knows it. It
  // lies inside _G_lookup's code, and the label, being nearer, wins.
  uint32_t label = 0;
  for (uint32_t at = JUMPGATE_IMAGE_LOOKUP; at < JUMPGATE_IMAGE_LOOKUP_LOCAL && !label; ++at)
    if (std::string(lib.offset(at).text).find(" (_normal_jmp)") != std::string::npos) label = at;
  ASSERT_NE(label, 0u);
  std::string after = lib.offset(label + 3).text;
  EXPECT_NE(after.find("(_normal_jmp+0x3)"), std::string::npos) << after;
}

TEST(Location, AddressesOutsideTheMappedLibraryStayBare) {
  library_locations lib = built_library();
  EXPECT_STREQ(lib.address(0x00401000).text, "0x00401000");  // not mapped: no base set
  lib.set_base(0x10000000);
  EXPECT_STREQ(lib.address(0x10000411).text, "libjumpgate.so+0x411 (_G_lookup+0x11)");
  EXPECT_STREQ(lib.address(0x0fffffff).text, "0x0fffffff");
  EXPECT_STREQ(lib.address(0x20000000).text, "0x20000000");
}

TEST(Location, FileOffsetsMapToImageOffsets) {
  library_locations lib = built_library();
  uint32_t image = 0;
  ASSERT_TRUE(lib.image_offset_of(JUMPGATE_IMAGE_LOOKUP_RET, image));
  EXPECT_EQ(image, (uint32_t)JUMPGATE_IMAGE_LOOKUP_RET);  // the code is loaded where it lies
  EXPECT_FALSE(lib.image_offset_of(0x7fffffff, image));
}

TEST(Location, AFileThatIsNotELFStillNamesOffsets) {
  library_locations lib;
  lib.load("/nonexistent/libjumpgate.so");
  EXPECT_STREQ(lib.offset(0x411).text, "libjumpgate.so+0x411");
  lib.load("/proc/self/status");  // readable, but not ELF
  EXPECT_STREQ(lib.offset(0x20).text, "status+0x20");
}

}  // namespace
