// Names places inside the checked library the way a reader wants them:
// "libjumpgate.so+0x411 (_G_lookup+0x11)", the image offset from the load
// base and the nearest symbol at or before it. The symbols come from the
// ELF file itself (its full symbol table where it survives, else the
// dynamic one), so local labels such as _normal_jmp are named too.
//
// The file is read with bounds checks throughout: a damaged library still
// gets its offsets named, only without symbols.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct symbols;

// A description, returned by value so that it can go straight to printf.
struct place_text {
  char text[160];
};

class library_locations {
 public:
  // Reads the symbols and load segments of the ELF file at PATH, or of
  // the same file opened at READ_FROM when given.
  void load(const char* path, const char* read_from = nullptr);
  // Where the library is mapped in this process (0: not mapped here).
  void set_base(uint32_t base) { base_ = base; }
  uint32_t base() const { return base_; }
  const char* path() const { return path_; }

  // "libjumpgate.so+0x411 (_G_lookup+0x11)" for an image offset.
  place_text offset(uint32_t image_offset) const;
  // An address of this process: as above when it lies in the mapped
  // library, otherwise the bare address ("0xf7e01000").
  place_text address(uint32_t addr) const;
  bool contains(uint32_t addr) const;
  // The image offset that file offset FILE_OFFSET is loaded at, or false
  // when no load segment holds it (for addresses found through a mapping
  // of the file, as in /proc/self/maps).
  bool image_offset_of(uint32_t file_offset, uint32_t& image_offset) const;

 private:
  struct symbol {
    uint32_t value, size;
    char name[48];
  };
  struct segment {
    uint32_t vaddr, memsz, offset, filesz;
  };
  static const unsigned max_symbols = 128, max_segments = 8;
  char path_[4096] = "";
  char file_name_[64] = "library";
  symbol symbols_[max_symbols];
  unsigned symbol_count_ = 0;
  segment segments_[max_segments];
  unsigned segment_count_ = 0;
  uint32_t image_size_ = 0;
  uint32_t base_ = 0;

  void add_symbols(const symbols& table);
};

// The library this run checks; set up once from the command line.
library_locations& checked_library();
