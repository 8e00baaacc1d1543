// What lockstep reads of an i386 ELF file on disk: where it wants to be
// loaded, its interpreter, and its symbols (to find main and to name the
// function an address lies in). Read through the checker's view
// (elf32_view.h), so that a damaged file is not read past its end.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct elf_symbol {
  uint32_t value = 0, size = 0;
  std::string name;
};

struct elf_image {
  bool ok = false;
  uint32_t entry = 0;
  uint32_t phdr_vaddr = 0;     // PT_PHDR (or the first load's address + e_phoff)
  uint32_t low = 0, high = 0;  // the extent of the PT_LOAD segments
  std::string interpreter;
  std::vector<elf_symbol> functions;  // sorted by value
  std::vector<elf_symbol> objects;    // data symbols
  std::vector<std::string> imports;   // functions it takes from other objects

  // The function holding `vaddr`; nullptr when none does.
  const elf_symbol* function_at(uint32_t vaddr) const;
  const elf_symbol* find(const std::string& name) const;
  const elf_symbol* find_object(const std::string& name) const;
};

// Reads `path`; ok is false (with `error`) when it is not a 32-bit ELF file.
elf_image read_elf(const std::string& path, std::string& error);

// The files read so far, for naming addresses: each read again only while
// it did not read.
class elf_images {
 public:
  const elf_image& of(const std::string& path);

 private:
  std::map<std::string, elf_image> read_;
};
