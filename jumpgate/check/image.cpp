#include "image.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "case_report.h"
#include "disassembler.h"
#include "elf32_view.h"
#include "image_branches.h"
#include "jumpgate_stubs.h"
#include "library_file.h"
#include "location.h"

namespace {

// As elf_read, and false with a reason when it is no 32-bit ELF file with
// section and program headers.
bool elf_load(const char* path, elf_file& f, line_buffer& why) {
  if (!elf_read(path, f)) {
    why.add("cannot open %s", path);
    return false;
  }
  if (!f.eh) {
    why.add("not an ELF file");
    return false;
  }
  if (!f.sh || !f.ph) {
    why.add("not a 32-bit ELF file with section and program headers");
    return false;
  }
  return true;
}

// Several checks append fragments that each begin with a space so that they join up; the first
// such space is dropped here. The reason goes through "%s" because it can hold names read from the
// library file, and a percent sign in one must not act as a format.
void verdict(const char* name, const line_buffer& why) {
  if (why.empty())
    case_passed();
  else
    case_failed(name, "%s", why.text + (why.text[0] == ' '));
}

void check_identity(const elf_file& f) {
  line_buffer why;
  if (f.eh->e_ident[EI_DATA] != ELFDATA2LSB) why.add(" not little-endian;");
  if (f.eh->e_machine != EM_386) why.add(" machine %u, not i386;", f.eh->e_machine);
  if (f.eh->e_type != ET_DYN) why.add(" type %u, not a shared object;", f.eh->e_type);
  verdict("image/elf: 32-bit little-endian i386 shared object", why);
}

void check_dynamic(const elf_file& f) {
  const Elf32_Shdr* dyn = section_of_type(f, SHT_DYNAMIC);
  line_buffer soname, needed, relocs, init;
  if (!dyn) {
    soname.add("no dynamic section");
    verdict("image/dynamic: SONAME libjumpgate.so", soname);
    return;
  }
  const Elf32_Dyn* d = f.at<Elf32_Dyn>(dyn->sh_offset, dyn->sh_size / sizeof(Elf32_Dyn));
  const Elf32_Shdr* str = dyn->sh_link < f.eh->e_shnum ? &f.sh[dyn->sh_link] : nullptr;
  const char* strings = str ? f.at<char>(str->sh_offset, str->sh_size) : nullptr;
  bool have_soname = false;
  for (unsigned i = 0; d && i < dyn->sh_size / sizeof(Elf32_Dyn) && d[i].d_tag != DT_NULL; ++i) {
    const char* value = strings && d[i].d_un.d_val < str->sh_size ? strings + d[i].d_un.d_val : "?";
    switch (d[i].d_tag) {
      case DT_SONAME:
        have_soname = true;
        if (strcmp(value, "libjumpgate.so") != 0) soname.add("SONAME is \"%s\"", value);
        break;
      case DT_NEEDED:
        needed.add(" needs %s;", value);
        break;
      // a filter makes the loader load its filtee too
      case DT_AUXILIARY:
        needed.add(" auxiliary filter of %s;", value);
        break;
      case DT_FILTER:
        needed.add(" filter of %s;", value);
        break;
      case DT_REL:
      case DT_RELA:
      case DT_JMPREL:
      case DT_RELSZ:
      case DT_RELASZ:
      case DT_PLTRELSZ:
      case DT_TEXTREL:
      case DT_RELR:
      case DT_RELRSZ:
        relocs.add(" dynamic tag %ld;", (long)d[i].d_tag);
        break;
      case DT_INIT:
      case DT_FINI:
      case DT_INIT_ARRAY:
      case DT_FINI_ARRAY:
      case DT_PREINIT_ARRAY:
      case DT_INIT_ARRAYSZ:
      case DT_FINI_ARRAYSZ:
        init.add(" dynamic tag %ld;", (long)d[i].d_tag);
        break;
      default:
        break;
    }
  }
  if (!have_soname) soname.add("no SONAME");
  for (int i = 0; i < f.eh->e_shnum; ++i) {
    const Elf32_Shdr& s = f.sh[i];
    const char* name = section_name(f, s);
    if (s.sh_type == SHT_REL || s.sh_type == SHT_RELA || s.sh_type == SHT_RELR)
      relocs.add(" relocation section %s;", name);
    if (s.sh_type == SHT_INIT_ARRAY || s.sh_type == SHT_FINI_ARRAY ||
        s.sh_type == SHT_PREINIT_ARRAY || strcmp(name, ".init") == 0 ||
        strcmp(name, ".fini") == 0 || strcmp(name, ".ctors") == 0 || strcmp(name, ".dtors") == 0)
      init.add(" section %s;", name);
  }
  verdict("image/dynamic: SONAME libjumpgate.so", soname);
  verdict("image/dynamic: needs no other library", needed);
  verdict("image/dynamic: no relocations", relocs);
  verdict("image/dynamic: no init, fini or constructors", init);

  line_buffer stack;
  bool have_stack = false;
  for (int i = 0; i < f.eh->e_phnum; ++i)
    if (f.ph[i].p_type == PT_GNU_STACK) {
      have_stack = true;
      if (f.ph[i].p_flags & PF_X) stack.add("GNU_STACK asks for an executable stack");
    }
  if (!have_stack) stack.add("no GNU_STACK header: the stack would be executable");
  verdict("image/stack: not executable", stack);
}

// Takes the stub names from stub_table and adds main, giving each function its own case. A symbol
// must be found, be a function, have global binding and be defined in this library; an undefined
// reference would only name the function.
void check_exported_functions(const symbols& dyn) {
  const char* functions[stub_count + 1];
  for (int k = 0; k < stub_count; ++k)
    functions[k] = stub_table[k].name;
  functions[stub_count] = "main";
  for (const char* fn : functions) {
    line_buffer why;
    const Elf32_Sym* s = dyn.find(fn);
    if (!s)
      why.add("not exported");
    else if (ELF32_ST_TYPE(s->st_info) != STT_FUNC || ELF32_ST_BIND(s->st_info) != STB_GLOBAL ||
             s->st_shndx == SHN_UNDEF)
      why.add("not a defined global function");
    char name[80];
    snprintf(name, sizeof name, "image/exports: %s, a function", fn);
    verdict(name, why);
  }
}

// Where the object of SIZE bytes at S lies: writable, and zero in the file.
void check_object_storage(const elf_file& f, const Elf32_Sym& s, uint32_t size, line_buffer& why) {
  // Reserved indexes such as SHN_ABS lie above the section count, so this test rejects them along
  // with undefined symbols before the index is used on f.sh.
  if (s.st_shndx == SHN_UNDEF || s.st_shndx >= f.eh->e_shnum) {
    why.add(" not defined;");
    return;
  }
  const Elf32_Shdr& sec = f.sh[s.st_shndx];
  if (!(sec.sh_flags & SHF_WRITE)) why.add(" not writable;");
  // A NOBITS section has no bytes in the file and the loader supplies zeros, so there is nothing
  // to compare.
  if (sec.sh_type == SHT_NOBITS) return;
  const unsigned char* b = image_bytes(f, s.st_value, size);
  for (uint32_t i = 0; b && i < size; ++i)
    if (b[i]) {
      why.add(" not zero at load;");
      return;
    }
}

void check_exported_objects(const elf_file& f, const symbols& dyn) {
  const struct {
    const char* name;
    uint32_t size;
  } objects[] = {{"ud", JUMPGATE_UD_SIZE}, {"mapping", JUMPGATE_MAPPING_SIZE}};
  for (const auto& o : objects) {
    line_buffer why;
    const Elf32_Sym* s = dyn.find(o.name);
    if (!s) {
      why.add("not exported");
    } else {
      if (ELF32_ST_TYPE(s->st_info) != STT_OBJECT || ELF32_ST_BIND(s->st_info) != STB_GLOBAL)
        why.add(" not a global data object;");
      if (s->st_size != o.size) why.add(" size %u, not %u;", s->st_size, o.size);
      if (s->st_value % 4) why.add(" address %#x not 4-byte aligned;", s->st_value);
      // The size passed on is the expected one, not st_size, so the storage test covers the full
      // object even when the symbol states a smaller size.
      check_object_storage(f, *s, o.size, why);
    }
    char name[80];
    snprintf(name, sizeof name, "image/exports: %s, %u zeroed writable bytes", o.name, o.size);
    verdict(name, why);
  }
}

void check_exports(const elf_file& f, const symbols& dyn) {
  check_exported_functions(dyn);
  check_exported_objects(f, dyn);
  line_buffer hidden;
  for (const exit_label_info& label : exit_label_table)
    if (dyn.find(label.name)) hidden.add(" %s is exported;", label.name);
  verdict("image/exports: exit labels stay local", hidden);
}

// Walks the code from FROM up to (not including) LIMIT; returns the end of
// the last instruction that is not padding (that instruction in LAST), or
// 0 with a reason.
uint32_t code_end(const elf_file& f, uint32_t from, uint32_t limit, insn& last, line_buffer& why) {
  // at moves over each instruction, but end moves only past real ones. With code up to 0x4f3 and
  // padding up to a limit of 0x500, the result is 0x4f3. If there is nothing but padding, the
  // result is FROM and LAST is left as the caller passed it.
  uint32_t at = from, end = from;
  while (at < limit) {
    const unsigned char* p = image_bytes(f, at, limit - at);
    if (!p) {
      why.add(" no code at %#x;", at);
      return 0;
    }
    // The decoder is given only the bytes before LIMIT, so an instruction that crosses it comes
    // back with length 0 instead of carrying the walk past LIMIT.
    insn i = decode_insn(p, limit - at, at);
    if (i.length == 0) {
      // an instruction that runs on past LIMIT decodes when given more bytes
      const unsigned char* wide = image_bytes(f, at, 15);
      insn over = wide ? decode_insn(wide, 15, at) : insn();
      if (over.length)
        why.add(" %s: %s runs on past %#x;", checked_library().offset(at).text, over.text, limit);
      else
        why.add(" %s: cannot decode the bytes from %02x on;", checked_library().offset(at).text,
                p[0]);
      return 0;
    }
    at += i.length;
    // Breakpoint instructions count as filler here, just like padding.
    if (i.kind != insn_padding && i.kind != insn_breakpoint) {
      end = at;
      last = i;
    }
  }
  return end;
}

// From an exported address to its boundary: one 15-byte no-op, then 0x90
// bytes, and no 0x90 at the boundary itself (the fill would run on).
void check_fill(const elf_file& f, uint32_t exported, uint32_t boundary, line_buffer& why) {
  // One byte more than the fill is read so that the byte at the boundary can be tested at the end.
  const unsigned char* fill = image_bytes(f, exported, boundary - exported + 1);
  if (!fill) {
    why.add(" fill not in the file;");
    return;
  }
  insn first = decode_insn(fill, boundary - exported, exported);
  if (!first.long_nop)
    why.add(" fill does not start with one 15-byte no-op: %s: %s;",
            checked_library().offset(exported).text, first.length ? first.text : "(undecodable)");
  // Starts after the long no-op and stops at the first wrong byte, so a bad fill yields one
  // complaint here. The caller has already made sure that exported + 15 is not beyond the
  // boundary; when the two are equal, the loop has nothing to do.
  for (uint32_t a = exported + 15; a < boundary; ++a)
    if (fill[a - exported] != 0x90) {
      insn i = decode_insn(fill + (a - exported), boundary - a, a);
      why.add(" %s: %s, not the one-byte no-op 90;", checked_library().offset(a).text,
              i.length ? i.text : "(undecodable)");
      break;
    }
  if (fill[boundary - exported] == 0x90)
    why.add(" the fill runs on past %#x: the first instruction is not there;", boundary);
}

void check_code_section(const elf_file& f, const symbols& dyn) {
  const Elf32_Sym* lookup = dyn.find("_G_lookup");
  line_buffer text;
  if (!lookup || lookup->st_shndx >= f.eh->e_shnum) {
    text.add("no _G_lookup to find the code section by");
  } else {
    const Elf32_Shdr& s = f.sh[lookup->st_shndx];
    if (!(s.sh_flags & SHF_EXECINSTR)) text.add(" _G_lookup is not in a code section;");
    if (s.sh_addralign % JUMPGATE_STUB_ALIGN) text.add(" alignment %u;", s.sh_addralign);
    if (s.sh_addr % JUMPGATE_STUB_ALIGN) text.add(" address %#x;", s.sh_addr);
    const unsigned char* b = image_bytes(f, JUMPGATE_IMAGE_LOOKUP, 1);
    // Both calls give a pointer into the loaded file, one by image address and one by file offset.
    // Equal pointers mean that the address and the offset are the same number at this place.
    if (!b || f.at<unsigned char>(JUMPGATE_IMAGE_LOOKUP) != b)
      text.add(" image offset %#x is not file offset %#x;", JUMPGATE_IMAGE_LOOKUP,
               JUMPGATE_IMAGE_LOOKUP);
  }
  verdict("image/layout: code section aligned to 512", text);

  line_buffer first;
  if (!lookup || lookup->st_value != JUMPGATE_IMAGE_LOOKUP)
    first.add("_G_lookup exported at %#x, not %#x", lookup ? lookup->st_value : 0,
              JUMPGATE_IMAGE_LOOKUP);
  verdict("image/layout: _G_lookup at 0x400", first);
}

// Each later stub: exported right after the previous stub's code, its
// fill up to its boundary.
void check_later_stubs(const elf_file& f, const symbols& dyn) {
  // Starts at 1 because each stub is measured against the one before it; the first stub's address
  // is checked in check_code_section.
  for (unsigned k = 1; k < stub_count; ++k) {
    line_buffer why;
    const Elf32_Sym* s = dyn.find(stub_table[k].name);
    uint32_t boundary = stub_table[k].boundary, previous = stub_table[k - 1].boundary;
    uint32_t exported = s ? s->st_value : 0;
    if (!s) {
      why.add("not exported");
    } else if (exported % 16 || exported <= previous || exported + 15 > boundary) {
      why.add(
          "exported at %#x: not a 16-byte boundary at least 15 bytes before %#x "
          "inside the previous stub's stretch",
          exported, boundary);
    } else {
      insn last;
      uint32_t end = code_end(f, previous, exported, last, why);
      // The end of the code is rounded up to 16 bytes: 0x4f3 gives 0x500, and 0x500 stays 0x500.
      // An end of 0 means code_end has already put its reason in WHY, so no second complaint is
      // added.
      if (end && ((end + 15) & ~15u) != exported)
        why.add(
            " previous stub's code ends at %#x, so the exported address should be %#x, "
            "not %#x; its last instruction: %s: %s;",
            end, (end + 15) & ~15u, exported, checked_library().offset(last.at).text, last.text);
      check_fill(f, exported, boundary, why);
    }
    char name[96];
    snprintf(name, sizeof name,
             "image/layout: %s first instruction at %#x, exported after "
             "%s",
             stub_table[k].name, boundary, stub_table[k - 1].name);
    verdict(name, why);
  }
}

void check_main_placement(const elf_file& f, const symbols& dyn) {
  line_buffer after;
  const Elf32_Sym* m = dyn.find("main");
  uint32_t last = stub_table[stub_count - 1].boundary;
  if (!m) {
    after.add("main not exported");
  } else if (m->st_value <= last) {
    after.add("main at %#x, not after _G_lookup_plt", m->st_value);
  } else {
    insn last_insn;
    // The returned end is not needed. The walk is made for the reasons it leaves in the buffer:
    // bytes between the last boundary and main that do not decode, or an instruction that runs
    // into main.
    code_end(f, last, m->st_value, last_insn, after);
  }
  verdict("image/layout: main after the last stub", after);
}

// Where the full symbol table survives, the four exit labels must be
// local and sit where their stubs' sequences are.
void check_exit_labels(const symbols& all) {
  if (!all.count) return;
  line_buffer why;
  uint32_t at[label_count] = {};
  for (unsigned i = 0; i < label_count; ++i) {
    const exit_label_info& label = exit_label_table[i];
    const Elf32_Sym* s = all.find(label.name);
    if (!s) {
      why.add(" %s missing;", label.name);
      continue;
    }
    at[i] = s->st_value;
    uint32_t lo = stub_table[label.owner].boundary;
    uint32_t hi = stub_table[label.owner + 1].boundary;
    if (ELF32_ST_BIND(s->st_info) != STB_LOCAL) why.add(" %s not local;", label.name);
    if (at[i] <= lo || at[i] >= hi)
      why.add(" %s at %#x, outside its stub's stretch;", label.name, at[i]);
  }
  if (at[label_invalid_jmp] <= at[label_normal_jmp])
    why.add(" _invalid_jmp not after _normal_jmp;");
  if (at[label_invalid_jmp2] <= at[label_normal_jmp2])
    why.add(" _invalid_jmp2 not after _normal_jmp2;");
  verdict("image/layout: exit sequences follow their stubs", why);
}

void check_placement(const elf_file& f, const symbols& dyn, const symbols& all) {
  check_code_section(f, dyn);
  check_later_stubs(f, dyn);
  check_main_placement(f, dyn);
  check_exit_labels(all);
}

}  // namespace

void check_image(const char* path) {
  elf_file f;
  line_buffer why;
  if (!elf_load(path, f, why)) {
    if (const char* shortage = descriptor_shortage())
      cases_not_run(1, "image", "cannot read %s: %s", library_shown_path(), shortage);
    else
      case_failed("image/elf", "%s", why.text);
    free(f.data);
    return;
  }
  check_identity(f);
  check_dynamic(f);
  symbols dyn = symbols_of(f, SHT_DYNSYM);
  symbols all = symbols_of(f, SHT_SYMTAB);
  check_exports(f, dyn);
  check_placement(f, dyn, all);
  check_branches(f, dyn, all);
  free(f.data);
}
