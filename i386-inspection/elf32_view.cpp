#include "elf32_view.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

bool elf_read(const char* path, elf_file& f) {
  FILE* in = fopen(path, "rb");
  if (!in) return false;
  fseek(in, 0, SEEK_END);
  long n = ftell(in);
  fseek(in, 0, SEEK_SET);
  f.data = static_cast<unsigned char*>(malloc(n > 0 ? n : 1));
  // a file too large to hold is read as an empty one
  f.size = f.data && n > 0 && fread(f.data, 1, n, in) == (size_t)n ? (size_t)n : 0;
  fclose(in);
  f.eh = f.at<Elf32_Ehdr>(0);
  if (f.eh && memcmp(f.eh->e_ident, ELFMAG, SELFMAG) != 0) f.eh = nullptr;
  if (f.eh && f.eh->e_ident[EI_CLASS] == ELFCLASS32) {
    f.sh = f.at<Elf32_Shdr>(f.eh->e_shoff, f.eh->e_shnum);
    f.ph = f.at<Elf32_Phdr>(f.eh->e_phoff, f.eh->e_phnum);
  }
  return true;
}

const Elf32_Shdr* section_of_type(const elf_file& f, Elf32_Word type) {
  for (int i = 0; i < f.eh->e_shnum; ++i)
    if (f.sh[i].sh_type == type) return &f.sh[i];
  return nullptr;
}

const char* section_name(const elf_file& f, const Elf32_Shdr& s) {
  if (f.eh->e_shstrndx >= f.eh->e_shnum) return "";
  const Elf32_Shdr& names = f.sh[f.eh->e_shstrndx];
  uint64_t at = (uint64_t)names.sh_offset + s.sh_name;
  if (s.sh_name >= names.sh_size || at >= f.size) return "";
  const char* p = f.at<char>(at, f.size - at);
  // a name that runs to the end of the file unterminated is no name
  return p && memchr(p, 0, f.size - at) ? p : "";
}

const char* symbols::name(const Elf32_Sym& s) const {
  return s.st_name < strings_size ? strings + s.st_name : "";
}

const Elf32_Sym* symbols::find(const char* wanted) const {
  for (unsigned i = 0; i < count; ++i)
    if (strcmp(name(sym[i]), wanted) == 0) return &sym[i];
  return nullptr;
}

symbols symbols_of(const elf_file& f, Elf32_Word type) {
  symbols s;
  const Elf32_Shdr* tab = section_of_type(f, type);
  if (!tab || tab->sh_link >= f.eh->e_shnum) return s;
  const Elf32_Shdr& str = f.sh[tab->sh_link];
  s.count = tab->sh_size / sizeof(Elf32_Sym);
  s.sym = f.at<Elf32_Sym>(tab->sh_offset, s.count);
  s.strings = f.at<char>(str.sh_offset, str.sh_size);
  // an unterminated last string would let a lookup read past the table
  s.strings_size = s.strings && str.sh_size && !s.strings[str.sh_size - 1] ? str.sh_size : 0;
  if (!s.sym) s.count = 0;
  return s;
}

const unsigned char* image_bytes(const elf_file& f, uint32_t offset, uint32_t length) {
  for (int i = 0; i < f.eh->e_phnum; ++i) {
    const Elf32_Phdr& p = f.ph[i];
    if (p.p_type == PT_LOAD && offset >= p.p_vaddr &&
        (uint64_t)offset + length <= (uint64_t)p.p_vaddr + p.p_filesz)
      return f.at<unsigned char>(p.p_offset + (offset - p.p_vaddr), length);
  }
  return nullptr;
}
