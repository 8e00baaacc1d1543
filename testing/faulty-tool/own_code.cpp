#include "own_code.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "elf32_view.h"
#include "process_maps.h"

namespace {

// The function NAME in the file's symbol table, or, stripped, in its
// dynamic one.
const Elf32_Sym* function_named(const elf_file& f, const char* name) {
  for (Elf32_Word kind : {SHT_SYMTAB, SHT_DYNSYM}) {
    const symbols table = symbols_of(f, kind);
    for (unsigned k = 0; k < table.count; ++k) {
      const Elf32_Sym& symbol = table.sym[k];
      if (ELF32_ST_TYPE(symbol.st_info) == STT_FUNC && symbol.st_value != 0 &&
          std::strcmp(table.name(symbol), name) == 0)
        return &symbol;
    }
  }
  return nullptr;
}

// The address of `main` as the file states it: before a
// position-independent program is moved to where it is loaded; and the
// page where its lowest segment is to be loaded.
bool main_in_file(const std::string& path, Elf32_Addr& at, Elf32_Addr& lowest_load) {
  elf_file f;
  const Elf32_Sym* main_symbol = nullptr;
  if (elf_read(path.c_str(), f) && f.ph && f.sh) {
    lowest_load = ~Elf32_Addr{0};
    for (unsigned i = 0; i < f.eh->e_phnum; ++i)
      if (f.ph[i].p_type == PT_LOAD && f.ph[i].p_vaddr < lowest_load)
        lowest_load = f.ph[i].p_vaddr & ~Elf32_Addr{0xfff};
    main_symbol = function_named(f, "main");
    if (main_symbol) at = main_symbol->st_value;
  }
  std::free(f.data);
  return main_symbol != nullptr;
}

// The mappings of the program's file: its code, and where its first page is.
struct file_mappings {
  const std::string& file;
  own_code& code;
  uintptr_t loaded_at = 0;
};

bool note_mapping(const mapping_info& m, void* context) {
  file_mappings& seen = *static_cast<file_mappings*>(context);
  // A path too long to be kept whole is matched on what was kept.
  const size_t kept = std::strlen(m.path);
  if (m.path_whole ? seen.file != m.path : seen.file.compare(0, kept, m.path) != 0) return true;
  if (m.offset == 0 && seen.loaded_at == 0) seen.loaded_at = m.lo;
  if (m.perms[2] == 'x') seen.code.ranges.push_back({m.lo, uintptr_t{m.hi} + 1});
  return true;
}

}  // namespace

own_code find_own_code(pid_t pid) {
  own_code code;
  char exe[4096];
  const std::string proc = "/proc/" + std::to_string(pid);
  ssize_t n = readlink((proc + "/exe").c_str(), exe, sizeof exe - 1);
  if (n <= 0) return code;
  const std::string file(exe, n);
  file_mappings seen{file, code};
  for_each_mapping_of(pid, note_mapping, &seen);
  Elf32_Addr main_at, lowest_load;
  if (main_in_file(file, main_at, lowest_load))
    code.main_at = main_at + seen.loaded_at - lowest_load;
  return code;
}
