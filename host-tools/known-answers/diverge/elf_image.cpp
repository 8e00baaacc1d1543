/*
 * Reads an i386 ELF file into an elf_image that owns copies of everything it keeps, then answers
 * lookups by address or by name from it. read_elf checks the header, gathers segments and both
 * symbol tables, frees the file's bytes and sorts the functions, which function_at depends on.
 * elf_images keeps one image for each path.
 */
#include "elf_image.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "elf32_view.h"

namespace {

// The functions and data symbols a table defines, and the functions it
// takes from other objects; a symbol whose name is not in the string table
// is none of them.
void add_symbols(const symbols& table, elf_image& img) {
  for (unsigned k = 0; k < table.count; ++k) {
    const Elf32_Sym& sym = table.sym[k];
    const int type = ELF32_ST_TYPE(sym.st_info);
    const char* name = table.name(sym);
    if (!*name) continue;
    // Tested before the value, because an undefined function in an executable can carry the
    // nonzero address of its PLT entry; it is still an import.
    if (type == STT_FUNC && sym.st_shndx == SHN_UNDEF) {
      img.imports.emplace_back(name);
    } else if ((type == STT_FUNC || type == STT_OBJECT) && sym.st_value != 0) {
      (type == STT_FUNC ? img.functions : img.objects).push_back({sym.st_value, sym.st_size, name});
    }
  }
}

// Where the file wants to be loaded, its program headers' address and its
// interpreter.
void add_segments(const elf_file& f, elf_image& img) {
  // With another entry size, indexing f.ph would step through the table at the wrong stride.
  if (!f.ph || f.eh->e_phentsize != sizeof(Elf32_Phdr)) return;
  bool first_load = true;
  for (unsigned i = 0; i < f.eh->e_phnum; ++i) {
    const Elf32_Phdr& ph = f.ph[i];
    if (ph.p_type == PT_PHDR) img.phdr_vaddr = ph.p_vaddr;
    if (ph.p_type == PT_INTERP) {
      // The length is bounded by the segment's size in case the name has no terminating zero.
      if (const char* name = f.at<char>(ph.p_offset, ph.p_filesz))
        img.interpreter.assign(name, strnlen(name, ph.p_filesz));
    }
    if (ph.p_type == PT_LOAD) {
      if (first_load) {
        img.low = ph.p_vaddr & ~0xfffu;
        // Without a PT_PHDR the address follows from the first load: 0x08048000 at offset 0, with
        // e_phoff 0x34, gives 0x08048034.
        if (!img.phdr_vaddr) img.phdr_vaddr = ph.p_vaddr - ph.p_offset + f.eh->e_phoff;
        first_load = false;
      }
      // p_memsz, not p_filesz, so that zero-filled data past the file's bytes counts.
      img.high = std::max(img.high, ph.p_vaddr + ph.p_memsz);
    }
  }
}

}  // namespace

elf_image read_elf(const std::string& path, std::string& error) {
  elf_image img;
  elf_file f;
  if (!elf_read(path.c_str(), f)) {
    error = path + ": cannot be read";
    return img;
  }
  if (!f.eh || f.eh->e_ident[EI_CLASS] != ELFCLASS32 || f.eh->e_machine != EM_386) {
    free(f.data);
    error = path + ": not an i386 ELF file";
    return img;
  }
  img.entry = f.eh->e_entry;
  add_segments(f, img);
  if (f.sh && f.eh->e_shentsize == sizeof(Elf32_Shdr)) {
    add_symbols(symbols_of(f, SHT_DYNSYM), img);
    add_symbols(symbols_of(f, SHT_SYMTAB), img);
  }
  free(f.data);
  std::sort(img.functions.begin(), img.functions.end(),
            [](const elf_symbol& a, const elf_symbol& b) { return a.value < b.value; });
  img.ok = true;
  return img;
}

const elf_symbol* elf_image::function_at(uint32_t vaddr) const {
  // upper_bound finds the first function starting after `vaddr`, so the one before it is the
  // candidate. With value 0x1000 and size 0x20, 0x101f is inside and 0x1020 is not; a function of
  // size 0 holds every address up to the next one.
  auto it = std::upper_bound(functions.begin(), functions.end(), vaddr,
                             [](uint32_t v, const elf_symbol& s) { return v < s.value; });
  if (it == functions.begin()) return nullptr;
  --it;
  if (it->size && vaddr >= it->value + it->size) return nullptr;
  return &*it;
}

const elf_symbol* elf_image::find(const std::string& name) const {
  for (const auto& s : functions)
    if (s.name == name) return &s;
  return nullptr;
}

const elf_symbol* elf_image::find_object(const std::string& name) const {
  for (const auto& s : objects)
    if (s.name == name) return &s;
  return nullptr;
}

const elf_image& elf_images::of(const std::string& path) {
  // Map entries do not move, so references handed out earlier stay good as more paths are added.
  elf_image& img = read_[path];
  std::string error;
  if (!img.ok) img = read_elf(path, error);
  return img;
}
