/*
 * Checks a would-be shared library's ELF header, program headers and dynamic section against the
 * file's size and against each other, and returns a sentence naming the first problem, or "" when
 * there is none. elf_library_file_problem opens the file as a regular file, takes its size by
 * seeking to the end, and hands elf_library_problem a reader that seeks and reads.
 * elf_library_problem checks the header fields, reads the program headers, collects the address
 * ranges of the loadable segments and finds the one dynamic segment. check_dynamic then requires
 * every table named in the dynamic section to lie inside those ranges.
 */
#include "platform/os/elf_check.h"
#include "platform/os/file_open.h"

#include <elf.h>

#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

namespace nx::plat {
namespace {

// Far beyond what a linker writes; bounds what the check reads.
constexpr std::uint64_t kMaxProgramHeaders = 256;
constexpr std::uint64_t kMaxDynamicEntries = 4096;

// Each format string uses at most three conversions, all taking unsigned long long, so smaller
// header fields are widened before being printed. Output longer than 255 characters is cut short.
std::string format(const char* fmt, unsigned long long a, unsigned long long b = 0, unsigned long long c = 0) {
  char buf[256];
  std::snprintf(buf, sizeof buf, fmt, a, b, c);
  return buf;
}

// [offset, offset + size) within [0, limit), without overflow.
bool within(std::uint64_t offset, std::uint64_t size, std::uint64_t limit) {
  // Comparing size with limit - offset, instead of adding offset and size, cannot wrap. With
  // offset 100, size 2^64-50 and limit 200, the sum would wrap to 50 and pass, but 2^64-50 > 100
  // fails.
  return offset <= limit && size <= limit - offset;
}

struct Range {
  std::uint64_t start, end;
};

// An address the loader reads at run time must lie in a loaded segment.
bool mapped(const std::vector<Range>& loads, std::uint64_t address, std::uint64_t size) {
  // With a load range {0x1000, 0x3000}, address 0x2f00 of size 0x200 fails, because only 0x100
  // bytes are left before the end. A zero size passes even at r.end.
  for (const Range& r : loads)
    if (address >= r.start && address <= r.end && size <= r.end - address) return true;
  return false;
}

std::string check_dynamic(const ElfReader& read, const Elf64_Phdr& dyn, const std::vector<Range>& loads) {
  // An Elf64_Dyn is 16 bytes, so 100 bytes would be 6 entries plus 4 stray bytes and are refused.
  if (dyn.p_filesz % sizeof(Elf64_Dyn) != 0) return "its dynamic section has a partial entry";
  std::uint64_t count = dyn.p_filesz / sizeof(Elf64_Dyn);
  if (count == 0) return "its dynamic section is empty";
  // The cap keeps the vector at no more than 4096 × 16 bytes = 64 KiB.
  if (count > kMaxDynamicEntries) return format("its dynamic section has %llu entries", count);
  std::vector<Elf64_Dyn> entries(count);
  if (!read(dyn.p_offset, entries.data(), count * sizeof(Elf64_Dyn))) return "its dynamic section cannot be read";
  // Tables the loader walks, with the tag that gives each one's size (0: a single entry).
  struct Table {
    std::int64_t tag, size_tag;
    const char* name;
  };
  static constexpr Table kTables[] = {
      {DT_STRTAB, DT_STRSZ, "string table"},
      {DT_SYMTAB, 0, "symbol table"},
      {DT_HASH, 0, "hash table"},
      {DT_GNU_HASH, 0, "hash table"},
      {DT_RELA, DT_RELASZ, "relocations"},
      {DT_REL, DT_RELSZ, "relocations"},
      {DT_JMPREL, DT_PLTRELSZ, "call relocations"},
      {DT_INIT_ARRAY, DT_INIT_ARRAYSZ, "start-up functions"},
      {DT_FINI_ARRAY, DT_FINI_ARRAYSZ, "exit functions"},
      {DT_VERSYM, 0, "symbol versions"},
      {DT_VERDEF, 0, "version definitions"},
      {DT_VERNEED, 0, "version needs"},
  };
  // Finds the first entry carrying `tag`. It stops at DT_NULL, so entries after the terminator are
  // never consulted.
  auto value = [&](std::int64_t tag, std::uint64_t& out) {
    for (const Elf64_Dyn& d : entries) {
      if (d.d_tag == DT_NULL) break;
      if (d.d_tag == tag) {
        out = d.d_un.d_val;
        return true;
      }
    }
    return false;
  };
  for (const Table& t : kTables) {
    // A table whose tag is absent is skipped.
    std::uint64_t address = 0, size = 1;
    if (!value(t.tag, address)) continue;
    // With no size tag, size stays 1, so only the first byte must be mapped. When the size tag is
    // missing, size becomes 0 and only the start address is checked.
    if (t.size_tag && !value(t.size_tag, size)) size = 0;
    if (!mapped(loads, address, size))
      return std::string("its dynamic entry for the ") + t.name +
             format(" (%#llx, %llu bytes) points outside its segments", address, size);
  }
  return "";
}

}  // namespace

std::string elf_library_problem(const ElfReader& read, std::uint64_t file_size) {
  Elf64_Ehdr h;
  if (file_size < sizeof h) return format("it is too short for an ELF header (%llu bytes)", file_size);
  if (!read(0, &h, sizeof h)) return "its ELF header cannot be read";
  if (std::memcmp(h.e_ident, ELFMAG, SELFMAG) != 0) return "it is not an ELF file (no ELF magic)";
  if (h.e_ident[EI_CLASS] != ELFCLASS64) return format("it is not a 64-bit ELF file (class %llu)", h.e_ident[EI_CLASS]);
  if (h.e_ident[EI_DATA] != ELFDATA2LSB) return "it is not a little-endian ELF file";
  if (h.e_machine != EM_X86_64) return format("it is built for another processor (machine %llu, not x86-64)", h.e_machine);
  if (h.e_type != ET_DYN) return format("it is not a shared library (ELF type %llu)", h.e_type);
  if (h.e_ehsize != sizeof(Elf64_Ehdr)) return format("its ELF header size is %llu", h.e_ehsize);
  if (h.e_phentsize != sizeof(Elf64_Phdr)) return format("its program header size is %llu", h.e_phentsize);
  // This cap keeps the product below 256 × 56 bytes, so it cannot overflow.
  if (h.e_phnum == 0 || h.e_phnum > kMaxProgramHeaders) return format("it has %llu program headers", h.e_phnum);
  if (!within(h.e_phoff, std::uint64_t(h.e_phnum) * sizeof(Elf64_Phdr), file_size))
    return format("its program headers (at %llu) lie past its end (%llu bytes)", h.e_phoff, file_size);
  if (h.e_shoff != 0) {
    if (h.e_shentsize != sizeof(Elf64_Shdr)) return format("its section header size is %llu", h.e_shentsize);
    // Only the first section header is bounds-checked in that case.
    std::uint64_t sections = h.e_shnum ? h.e_shnum : 1;  // 0: the count is kept in the first section
    if (!within(h.e_shoff, sections * sizeof(Elf64_Shdr), file_size))
      return format("its section headers (at %llu) lie past its end (%llu bytes)", h.e_shoff, file_size);
  }

  std::vector<Elf64_Phdr> ph(h.e_phnum);
  if (!read(h.e_phoff, ph.data(), ph.size() * sizeof(Elf64_Phdr))) return "its program headers cannot be read";
  std::vector<Range> loads;
  const Elf64_Phdr* dynamic = nullptr;
  for (size_t i = 0; i < ph.size(); ++i) {
    const Elf64_Phdr& p = ph[i];
    // Other segment types are not checked.
    if (p.p_type != PT_LOAD && p.p_type != PT_DYNAMIC) continue;
    if (!within(p.p_offset, p.p_filesz, file_size))
      return format("its segment %llu (bytes %llu + %llu) lies past its end", i, p.p_offset, p.p_filesz) +
             format(" (%llu bytes)", file_size);
    if (p.p_type == PT_DYNAMIC) {
      if (dynamic) return "it has two dynamic sections";
      // The pointer into ph stays valid because ph is not resized after this point.
      dynamic = &p;
      continue;
    }
    if (p.p_filesz > p.p_memsz) return format("its segment %llu holds more file bytes than memory", i);
    // An unsigned sum smaller than p_vaddr means the end address wrapped past 2^64.
    if (p.p_vaddr + p.p_memsz < p.p_vaddr) return format("its segment %llu wraps around the address space", i);
    loads.push_back({p.p_vaddr, p.p_vaddr + p.p_memsz});
  }
  if (loads.empty()) return "it has no loadable segment";
  if (!dynamic) return "it has no dynamic section";
  // The dynamic section must itself be reachable in memory, judged by p_vaddr and p_memsz, not by
  // its file offset.
  if (!mapped(loads, dynamic->p_vaddr, dynamic->p_memsz)) return "its dynamic section lies outside its segments";
  return check_dynamic(read, *dynamic, loads);
}

std::string elf_library_file_problem(const std::string& path) {
  std::string error;
  // Anything but a regular file is refused here with its kind in `error`, before any byte is read.
  std::FILE* f = open_regular(path, "rb", error);
  if (!f) return error;
  std::string problem;
  if (std::fseek(f, 0, SEEK_END) != 0) {
    problem = "its size cannot be read";
  } else {
    long end = std::ftell(f);
    if (end < 0) {
      problem = "its size cannot be read";
    } else {
      // Each read succeeds only when the seek works and all `size` bytes arrive. A short read near
      // the end of the file returns false.
      auto read = [f](std::uint64_t offset, void* dst, std::size_t size) {
        return std::fseek(f, long(offset), SEEK_SET) == 0 && std::fread(dst, 1, size, f) == size;
      };
      problem = elf_library_problem(read, std::uint64_t(end));
    }
  }
  // The stream is closed on every path once it has been opened.
  std::fclose(f);
  return problem;
}

}  // namespace nx::plat
