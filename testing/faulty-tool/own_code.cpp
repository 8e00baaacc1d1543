/*
 * Finds where a running 32-bit program's own code lies by joining two sources: the ELF file on
 * disk, and the kernel's list of mappings under /proc. The file gives main's address as linked,
 * the mappings give the load address and the executable ranges, and find_own_code combines them. A
 * failure on the way leaves main_at at 0, which makes the tracer step from the exec on.
 */
#include "own_code.h"

#include <cstdio>
#include <cstring>
#include <elf.h>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// The address of `main` in the file's symbol table (or, stripped, its
// dynamic one), as the file states it: before a position-independent
// program is moved to where it is loaded.
bool main_in_file(const std::string& path, Elf32_Addr& at, Elf32_Addr& lowest_load) {
  std::ifstream in(path, std::ios::binary);
  Elf32_Ehdr header;
  if (!in.read(reinterpret_cast<char*>(&header), sizeof header) ||
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS32)
    return false;
  lowest_load = ~Elf32_Addr{0};
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    Elf32_Phdr segment;
    in.seekg(header.e_phoff + i * sizeof segment);
    if (!in.read(reinterpret_cast<char*>(&segment), sizeof segment)) return false;
    // Rounded down to a page, as mappings start on one: 0x08049f08 gives 0x08049000.
    if (segment.p_type == PT_LOAD && segment.p_vaddr < lowest_load)
      lowest_load = segment.p_vaddr & ~Elf32_Addr{0xfff};
  }
  std::vector<Elf32_Shdr> sections(header.e_shnum);
  in.seekg(header.e_shoff);
  if (!in.read(reinterpret_cast<char*>(sections.data()), sections.size() * sizeof(Elf32_Shdr)))
    return false;
  // The full symbol table goes first; the dynamic one counts only if that yields no main.
  for (Elf32_Word kind : {SHT_SYMTAB, SHT_DYNSYM})
    for (const auto& table : sections) {
      if (table.sh_type != kind || table.sh_link >= sections.size()) continue;
      const Elf32_Shdr& names = sections[table.sh_link];
      std::string strings(names.sh_size, '\0');
      in.seekg(names.sh_offset);
      if (!in.read(strings.data(), strings.size())) return false;
      for (Elf32_Word k = 0; k < table.sh_size / sizeof(Elf32_Sym); ++k) {
        Elf32_Sym symbol;
        in.seekg(table.sh_offset + k * sizeof symbol);
        if (!in.read(reinterpret_cast<char*>(&symbol), sizeof symbol)) return false;
        // A value of 0 marks a main that is only referred to, not defined here.
        if (ELF32_ST_TYPE(symbol.st_info) == STT_FUNC && symbol.st_value != 0 &&
            symbol.st_name < strings.size() && std::strcmp(&strings[symbol.st_name], "main") == 0) {
          at = symbol.st_value;
          return true;
        }
      }
    }
  return false;
}

}  // namespace

own_code find_own_code(pid_t pid) {
  own_code code;
  char exe[4096];
  const std::string proc = "/proc/" + std::to_string(pid);
  // readlink adds no terminator, so the length it returns bounds the string.
  ssize_t n = readlink((proc + "/exe").c_str(), exe, sizeof exe - 1);
  if (n <= 0) return code;
  const std::string file(exe, n);
  uintptr_t loaded_at = 0;  // where the file's first page is
  std::ifstream maps(proc + "/maps");
  for (std::string line; std::getline(maps, line);) {
    unsigned long from, to, offset;
    char perms[5];
    int path_at = 0;
    // %n is not counted in the result, hence 4; an anonymous mapping has an empty path and is
    // skipped.
    if (std::sscanf(line.c_str(), "%lx-%lx %4s %lx %*s %*s %n", &from, &to, perms, &offset,
                    &path_at) < 4 ||
        path_at == 0 || line.substr(path_at) != file)
      continue;
    if (offset == 0 && loaded_at == 0) loaded_at = from;
    if (perms[2] == 'x') code.ranges.push_back({from, to});
  }
  Elf32_Addr main_at, lowest_load;
  // Linked at 0x11a9 with lowest segment 0 and loaded at 0x56555000, main is at 0x565561a9; a
  // fixed-address program has equal bases, which cancel out.
  if (main_in_file(file, main_at, lowest_load))
    code.main_at = main_at + loaded_at - lowest_load;
  return code;
}
