// What diverge reads of an i386 ELF file, from a small file made here: its
// load extent, program headers' address, interpreter and symbols; and from
// damaged copies of it, only what lies inside the file and its tables.
#include "elf_image.h"

#include <cstring>
#include <elf.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

#include "scratch_folder.h"

namespace {

// The file's layout: headers, the interpreter's name, the two symbol tables,
// their strings, the section headers.
constexpr uint32_t base = 0x08048000;
// With the 32-bit sizes (header 52, program header 32) the program headers start at 52 and the
// interpreter's name at 52 + 3 * 32 = 148.
constexpr uint32_t phoff = sizeof(Elf32_Ehdr);
constexpr uint32_t interp_at = phoff + 3 * sizeof(Elf32_Phdr);
constexpr char interp[] = "/lib/ld-linux.so.2";
// The name takes 19 bytes with its NUL and ends at 167, so 168 is the next multiple of 4, as the
// symbol entries need. A longer name would run into the table: change both together.
constexpr uint32_t dynsym_at = 168;
constexpr uint32_t symtab_at = dynsym_at + 2 * sizeof(Elf32_Sym);
constexpr uint32_t strtab_at = symtab_at + 3 * sizeof(Elf32_Sym);
// Symbols name into this by offset: 0 is the empty name, pthread_create is at 1, main at 16 and
// counter at 21. A changed name moves the ones after it.
constexpr char strings[] = "\0pthread_create\0main\0counter";
// The strings take 29 bytes from 248 on; 3 bytes of padding bring the section headers to 280, a
// multiple of 4, and four headers of 40 bytes end the file at 440.
constexpr uint32_t shoff = strtab_at + sizeof strings + 3;
constexpr uint32_t file_size = shoff + 4 * sizeof(Elf32_Shdr);
constexpr uint32_t main_at = base + 0x100;

struct elf_bytes {
  std::vector<unsigned char> bytes = std::vector<unsigned char>(file_size);

  // Gives a view into the vector without a bounds check. A resize or assign may move the bytes, so
  // no pointer or reference from here may be used after one.
  template <typename T>
  T* at(uint32_t offset) {
    return reinterpret_cast<T*>(bytes.data() + offset);
  }
  Elf32_Ehdr& eh() { return *at<Elf32_Ehdr>(0); }
  Elf32_Phdr& ph(int i) { return at<Elf32_Phdr>(phoff)[i]; }
  Elf32_Shdr& sh(int i) { return at<Elf32_Shdr>(shoff)[i]; }
};

Elf32_Sym symbol(uint32_t name, uint32_t value, uint32_t size, int type, uint16_t section) {
  Elf32_Sym s{};
  s.st_name = name;
  s.st_value = value;
  s.st_size = size;
  s.st_info = ELF32_ST_INFO(STB_GLOBAL, type);
  s.st_shndx = section;
  return s;
}

Elf32_Shdr section(Elf32_Word type, uint32_t offset, uint32_t size, uint32_t link) {
  Elf32_Shdr s{};
  s.sh_type = type;
  s.sh_offset = offset;
  s.sh_size = size;
  s.sh_link = link;
  return s;
}

// An executable that imports pthread_create (.dynsym) and defines main and
// the object counter (.symtab), both tables naming into .strtab.
elf_bytes intact_file() {
  elf_bytes f;
  Elf32_Ehdr& eh = f.eh();
  std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
  eh.e_ident[EI_CLASS] = ELFCLASS32;
  eh.e_ident[EI_DATA] = ELFDATA2LSB;
  eh.e_ident[EI_VERSION] = EV_CURRENT;
  eh.e_type = ET_EXEC;
  eh.e_machine = EM_386;
  eh.e_entry = base + 0x80;
  eh.e_phoff = phoff;
  eh.e_shoff = shoff;
  eh.e_ehsize = sizeof(Elf32_Ehdr);
  eh.e_phentsize = sizeof(Elf32_Phdr);
  eh.e_phnum = 3;
  eh.e_shentsize = sizeof(Elf32_Shdr);
  eh.e_shnum = 4;
  f.ph(0) = {PT_PHDR, phoff, base + phoff, 0, 3 * sizeof(Elf32_Phdr), 3 * sizeof(Elf32_Phdr),
             PF_R,    4};
  f.ph(1) = {PT_INTERP, interp_at, base + interp_at, 0, sizeof interp, sizeof interp, PF_R, 1};
  // The segment holds 440 bytes in the file but 0x3000 in memory, so a reader that took the file
  // size for the extent would give a wrong high end.
  f.ph(2) = {PT_LOAD, 0, base, 0, file_size, 0x3000, PF_R | PF_X, 0x1000};
  std::memcpy(f.at<char>(interp_at), interp, sizeof interp);
  Elf32_Sym* dynsym = f.at<Elf32_Sym>(dynsym_at);
  // Entry 0 of both symbol tables stays zero, as ELF reserves it. SHN_UNDEF is what makes this
  // symbol an import and not a definition.
  dynsym[1] = symbol(1, 0, 0, STT_FUNC, SHN_UNDEF);
  Elf32_Sym* symtab = f.at<Elf32_Sym>(symtab_at);
  symtab[1] = symbol(16, main_at, 0x20, STT_FUNC, 1);
  // The address lies past the file's bytes but inside the segment's memory, as for
  // zero-initialised data.
  symtab[2] = symbol(21, base + 0x2000, 4, STT_OBJECT, 1);
  std::memcpy(f.at<char>(strtab_at), strings, sizeof strings);
  // The last argument is the index of the string table's section header, here 3 for both symbol
  // tables, so damage to that one header takes the names from both.
  f.sh(1) = section(SHT_DYNSYM, dynsym_at, 2 * sizeof(Elf32_Sym), 3);
  f.sh(2) = section(SHT_SYMTAB, symtab_at, 3 * sizeof(Elf32_Sym), 3);
  f.sh(3) = section(SHT_STRTAB, strtab_at, sizeof strings, 0);
  return f;
}

// What read_elf must make of one file.
struct expected {
  // The defaults describe the intact file, so each damaged case states only what it loses.
  bool ok = true;
  std::string interpreter = interp;
  bool main = true;      // main found, and the function at its addresses
  bool imports = true;   // pthread_create among the imports
  bool segments = true;  // the load extent and the program headers' address
};

struct elf_case {
  const char* name;
  std::function<void(elf_bytes&)> damage;
  expected want;
};

void PrintTo(const elf_case& c, std::ostream* out) {
  *out << c.name;
}

// Each case damages one thing, and what does not depend on it must still be read. Cutting the file
// at 280 + 60 leaves one and a half section headers: the symbols go, the segments stay. A string
// table moved to 436 would need 29 bytes where 4 are left. One byte less drops its last NUL, and
// then even main, whose own name is still terminated, is not taken. A damaged .symtab loses main
// but keeps the import, and a bad link in .dynsym does the reverse.
const elf_case cases[] = {
    {"Intact", [](elf_bytes&) {}, {}},
    {"SectionHeadersCutOff",
     [](elf_bytes& f) { f.bytes.resize(shoff + 60); },
     {.main = false, .imports = false}},
    {"StringTablePastTheEnd",
     [](elf_bytes& f) { f.sh(3).sh_offset = file_size - 4; },
     {.main = false, .imports = false}},
    {"StringTableUnterminated",
     [](elf_bytes& f) { f.sh(3).sh_size = sizeof strings - 1; },
     {.main = false, .imports = false}},
    {"SymbolTablePastTheEnd", [](elf_bytes& f) { f.sh(2).sh_size = 0x7ffffff0; }, {.main = false}},
    {"StringTableLinkOutOfRange", [](elf_bytes& f) { f.sh(1).sh_link = 9; }, {.imports = false}},
    {"InterpreterShorterThanItsName",
     [](elf_bytes& f) { f.ph(1).p_filesz = 5; },
     {.interpreter = "/lib/"}},
    {"InterpreterPastTheEnd",
     [](elf_bytes& f) { f.ph(1).p_offset = file_size - 2; },
     {.interpreter = ""}},
    {"ProgramHeadersPastTheEnd",
     [](elf_bytes& f) { f.eh().e_phoff = file_size; },
     {.interpreter = "", .segments = false}},
    {"NotAnElfFile",
     [](elf_bytes& f) {
       // Leaves six bytes, fewer than an ELF header, so the reader cannot even fetch a whole
       // header.
       f.bytes.assign({'#', '!', '/', 'b', 'i', 'n'});
     },
     {.ok = false}},
    {"SixtyFourBit", [](elf_bytes& f) { f.eh().e_ident[EI_CLASS] = ELFCLASS64; }, {.ok = false}},
    {"AnotherMachine", [](elf_bytes& f) { f.eh().e_machine = EM_ARM; }, {.ok = false}},
};

class ElfImage : public testing::TestWithParam<elf_case> {};

TEST_P(ElfImage, ReadsOnlyWhatTheFileHolds) {
  scratch_folder dir("elf image", false);
  ASSERT_FALSE(dir.path().empty()) << dir.error();
  elf_bytes f = intact_file();
  GetParam().damage(f);
  const std::string path = dir.path() + "/a program";
  // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
  // before read_elf opens it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(f.bytes.data()), static_cast<long>(f.bytes.size()));
  std::string error;
  const elf_image img = read_elf(path, error);
  const expected& want = GetParam().want;
  ASSERT_EQ(img.ok, want.ok) << error;
  if (!want.ok) {
    EXPECT_EQ(error, path + ": not an i386 ELF file");
    return;
  }
  EXPECT_EQ(img.entry, base + 0x80);
  EXPECT_EQ(img.interpreter, want.interpreter);
  EXPECT_EQ(img.phdr_vaddr, want.segments ? base + phoff : 0);
  EXPECT_EQ(img.low, want.segments ? base : 0);
  // The high end is exclusive and comes from the size in memory, 0x3000. Without usable program
  // headers all three addresses are 0.
  EXPECT_EQ(img.high, want.segments ? base + 0x3000 : 0);
  const elf_symbol* main_fn = img.find("main");
  ASSERT_EQ(main_fn != nullptr, want.main);
  if (want.main) {
    EXPECT_EQ(main_fn->value, main_at);
    // main covers 0x20 bytes, so 0x1f is its last offset and 0x20 the first one outside it. The
    // same pointer must come back, not an equal copy.
    EXPECT_EQ(img.function_at(main_at + 0x1f), main_fn);
    EXPECT_EQ(img.function_at(main_at + 0x20), nullptr);
    ASSERT_NE(img.find_object("counter"), nullptr);
    EXPECT_EQ(img.find_object("counter")->value, base + 0x2000);
  }
  EXPECT_EQ(img.imports,
            want.imports ? std::vector<std::string>{"pthread_create"} : std::vector<std::string>{});
  // Nothing read from outside a string table names a symbol.
  for (const elf_symbol& s : img.functions)
    EXPECT_TRUE(s.name == "main") << s.name;
}

INSTANTIATE_TEST_SUITE_P(Files, ElfImage, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<elf_case>& info) {
                           return std::string(info.param.name);
                         });

TEST(ElfImage, AFileThatCannotBeReadIsSaidSo) {
  scratch_folder dir("elf image", false);
  ASSERT_FALSE(dir.path().empty()) << dir.error();
  const std::string path = dir.path() + "/no such program";
  std::string error;
  EXPECT_FALSE(read_elf(path, error).ok);
  EXPECT_EQ(error, path + ": cannot be read");
}

}  // namespace
