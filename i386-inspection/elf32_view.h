// A 32-bit ELF file read whole: its headers, its symbol tables and the
// bytes at an image offset, every access checked against the file's size,
// so that a damaged file is reported, not read past its end.
#pragma once
#include <elf.h>
#include <stddef.h>
#include <stdint.h>

struct elf_file {
  unsigned char* data = nullptr;
  size_t size = 0;
  const Elf32_Ehdr* eh = nullptr;
  const Elf32_Shdr* sh = nullptr;
  const Elf32_Phdr* ph = nullptr;

  template <typename T>
  const T* at(size_t offset, size_t count = 1) const {
    if (offset > size || count > (size - offset) / sizeof(T)) return nullptr;
    return reinterpret_cast<const T*>(data + offset);
  }
};

// Reads PATH, keeping what of its headers lies inside the file: EH when
// the file starts as an ELF file; SH and PH when it is a 32-bit one and
// they are in bounds (each null otherwise). False when it cannot be
// opened. Free F.data in every case.
bool elf_read(const char* path, elf_file& f);

// The following need F.sh.
const Elf32_Shdr* section_of_type(const elf_file& f, Elf32_Word type);
const char* section_name(const elf_file& f, const Elf32_Shdr& s);

// Symbols of one symbol table section, with its string table.
struct symbols {
  const Elf32_Sym* sym = nullptr;
  unsigned count = 0;
  const char* strings = nullptr;
  size_t strings_size = 0;

  const char* name(const Elf32_Sym& s) const;
  const Elf32_Sym* find(const char* wanted) const;
};

// The first section of TYPE (SHT_DYNSYM or SHT_SYMTAB); empty when absent.
symbols symbols_of(const elf_file& f, Elf32_Word type);

// The file bytes of LENGTH bytes at image OFFSET (virtual address from the
// load base), or null when they are not all in one loaded segment's file
// part.
const unsigned char* image_bytes(const elf_file& f, uint32_t offset, uint32_t length);
