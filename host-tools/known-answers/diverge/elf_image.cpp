#include "elf_image.h"

#include <algorithm>
#include <cstring>
#include <elf.h>
#include <fstream>
#include <iterator>

namespace {

template <typename T>
bool at(const std::string& file, size_t offset, T& out) {
  if (offset > file.size() || file.size() - offset < sizeof(T)) return false;
  std::memcpy(&out, file.data() + offset, sizeof(T));
  return true;
}

void read_symbols(const std::string& file, const Elf32_Ehdr& eh, std::vector<elf_symbol>& out,
                  std::vector<elf_symbol>& objects, std::vector<std::string>& imports) {
  for (unsigned i = 0; i < eh.e_shnum; ++i) {
    Elf32_Shdr sh;
    if (!at(file, eh.e_shoff + i * sizeof sh, sh)) return;
    if (sh.sh_type != SHT_SYMTAB && sh.sh_type != SHT_DYNSYM) continue;
    Elf32_Shdr strings;
    if (!at(file, eh.e_shoff + sh.sh_link * sizeof strings, strings)) continue;
    for (size_t off = sh.sh_offset; off + sizeof(Elf32_Sym) <= sh.sh_offset + sh.sh_size;
         off += sizeof(Elf32_Sym)) {
      Elf32_Sym sym;
      if (!at(file, off, sym)) break;
      const int type = ELF32_ST_TYPE(sym.st_info);
      size_t name = strings.sh_offset + sym.st_name;
      if (name >= file.size()) continue;
      if (type == STT_FUNC && sym.st_shndx == SHN_UNDEF) {
        imports.push_back(file.c_str() + name);
        continue;
      }
      if ((type != STT_FUNC && type != STT_OBJECT) || sym.st_value == 0) continue;
      (type == STT_FUNC ? out : objects)
          .push_back({sym.st_value, sym.st_size, std::string(file.c_str() + name)});
    }
  }
}

}  // namespace

elf_image read_elf(const std::string& path, std::string& error) {
  elf_image img;
  std::ifstream in(path, std::ios::binary);
  std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Elf32_Ehdr eh;
  if (!in.good() && !in.eof()) {
    error = path + ": cannot be read";
    return img;
  }
  if (!at(file, 0, eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
      eh.e_ident[EI_CLASS] != ELFCLASS32 || eh.e_machine != EM_386) {
    error = path + ": not an i386 ELF file";
    return img;
  }
  img.entry = eh.e_entry;
  bool first_load = true;
  for (unsigned i = 0; i < eh.e_phnum; ++i) {
    Elf32_Phdr ph;
    if (!at(file, eh.e_phoff + i * eh.e_phentsize, ph)) break;
    if (ph.p_type == PT_PHDR) img.phdr_vaddr = ph.p_vaddr;
    if (ph.p_type == PT_INTERP && ph.p_offset + ph.p_filesz <= file.size())
      img.interpreter = std::string(file.c_str() + ph.p_offset);
    if (ph.p_type == PT_LOAD) {
      if (first_load) {
        img.low = ph.p_vaddr & ~0xfffu;
        if (!img.phdr_vaddr) img.phdr_vaddr = ph.p_vaddr - ph.p_offset + eh.e_phoff;
        first_load = false;
      }
      img.high = std::max(img.high, ph.p_vaddr + ph.p_memsz);
    }
  }
  read_symbols(file, eh, img.functions, img.objects, img.imports);
  std::sort(img.functions.begin(), img.functions.end(),
            [](const elf_symbol& a, const elf_symbol& b) { return a.value < b.value; });
  img.ok = true;
  return img;
}

const elf_symbol* elf_image::function_at(uint32_t vaddr) const {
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
  elf_image& img = read_[path];
  std::string error;
  if (!img.ok) img = read_elf(path, error);
  return img;
}
