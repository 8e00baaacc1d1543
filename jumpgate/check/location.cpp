#include "location.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "elf32_view.h"

void library_locations::add_symbols(const symbols& table) {
  for (unsigned k = 0; k < table.count && symbol_count_ < max_symbols; ++k) {
    const Elf32_Sym& s = table.sym[k];
    unsigned type = ELF32_ST_TYPE(s.st_info);
    // Undefined symbols live in another object, and the reserved section indexes (absolute,
    // common) carry values that are no image offset.
    if (s.st_shndx == SHN_UNDEF || s.st_shndx >= SHN_LORESERVE ||
        (type != STT_FUNC && type != STT_OBJECT && type != STT_NOTYPE))
      continue;
    const char* name = table.name(s);
    size_t length = strlen(name);
    // assembler-local labels (.L…) and mapping symbols ($…) name nothing a reader knows
    if (length == 0 || name[0] == '.' || name[0] == '$' || length >= sizeof symbols_[0].name)
      continue;
    bool known = false;
    // A symbol present in both tables is kept once; two names for one value both stay.
    for (unsigned j = 0; j < symbol_count_ && !known; ++j)
      known = symbols_[j].value == s.st_value && strcmp(symbols_[j].name, name) == 0;
    if (known) continue;
    symbol& out = symbols_[symbol_count_++];
    out.value = s.st_value;
    out.size = s.st_size;
    memcpy(out.name, name, length);
    out.name[length] = 0;
  }
}

void library_locations::load(const char* path, const char* read_from) {
  symbol_count_ = segment_count_ = 0;
  image_size_ = 0;
  snprintf(path_, sizeof path_, "%s", path);
  const char* slash = strrchr(path, '/');
  snprintf(file_name_, sizeof file_name_, "%s", slash ? slash + 1 : path);

  elf_file f;
  elf_read(read_from ? read_from : path, f);
  // headers of another size than this reader's are no table of them
  const Elf32_Phdr* ph = f.ph && f.eh->e_phentsize == sizeof(Elf32_Phdr) ? f.ph : nullptr;
  for (unsigned i = 0; ph && i < f.eh->e_phnum && segment_count_ < max_segments; ++i) {
    if (ph[i].p_type != PT_LOAD) continue;
    segments_[segment_count_++] = {ph[i].p_vaddr, ph[i].p_memsz, ph[i].p_offset, ph[i].p_filesz};
    // Summed in 64 bits, since a 32-bit sum could wrap to a small end and pass the test below.
    uint64_t end = (uint64_t)ph[i].p_vaddr + ph[i].p_memsz;
    if (end > image_size_ && end <= UINT32_MAX) image_size_ = (uint32_t)end;
  }
  if (f.sh && f.eh->e_shentsize == sizeof(Elf32_Shdr)) {
    // The full table goes first so that its symbols get the limited slots; the dynamic one adds
    // what is still unknown.
    add_symbols(symbols_of(f, SHT_SYMTAB));
    add_symbols(symbols_of(f, SHT_DYNSYM));
  }
  free(f.data);
}

place_text library_locations::offset(uint32_t image_offset) const {
  place_text t;
  int n = snprintf(t.text, sizeof t.text, "%s+0x%x", file_name_, image_offset);
  // The nearest symbol at or before the offset; among equals the one whose
  // size covers it (a function rather than a label at the same place).
  const symbol* best = nullptr;
  for (unsigned i = 0; i < symbol_count_; ++i) {
    const symbol& s = symbols_[i];
    if (s.value > image_offset) continue;
    // The subtraction cannot wrap, as later symbols were skipped above. A symbol of size 0 covers
    // nothing.
    bool covers = image_offset - s.value < s.size;
    if (!best || s.value > best->value ||
        (s.value == best->value && covers && image_offset - best->value >= best->size))
      best = &s;
  }
  if (best && n > 0 && (size_t)n < sizeof t.text) {
    if (image_offset == best->value)
      snprintf(t.text + n, sizeof t.text - n, " (%s)", best->name);
    else
      snprintf(t.text + n, sizeof t.text - n, " (%s+0x%x)", best->name, image_offset - best->value);
  }
  return t;
}

bool library_locations::contains(uint32_t addr) const {
  // Comparing the distance from the base avoids computing base plus size, which could overflow
  // near the top of the address space.
  return base_ != 0 && addr >= base_ && addr - base_ < image_size_;
}

place_text library_locations::address(uint32_t addr) const {
  if (contains(addr)) return offset(addr - base_);
  place_text t;
  snprintf(t.text, sizeof t.text, "0x%08x", addr);
  return t;
}

bool library_locations::image_offset_of(uint32_t file_offset, uint32_t& image_offset) const {
  for (unsigned i = 0; i < segment_count_; ++i) {
    const segment& s = segments_[i];
    // Bounded by filesz, as the zero-filled tail has no file bytes. With offset 0x1000, filesz
    // 0x300 and vaddr 0x2000, file offset 0x1010 gives 0x2010 and 0x1300 is not held.
    if (file_offset >= s.offset && file_offset - s.offset < s.filesz) {
      image_offset = s.vaddr + (file_offset - s.offset);
      return true;
    }
  }
  return false;
}

library_locations& checked_library() {
  static library_locations library;
  return library;
}
