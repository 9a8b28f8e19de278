// The release file list "tessarine-manifest.txt": every file of a release with its
// SHA-256 and size.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/update/update_check.h"

namespace nx::launcher {

namespace {

// Must be the first nonblank line exactly, ignoring only a trailing \r.
constexpr const char* kHeader = "tessarine-update-manifest 1";
// This is the longest line accepted once a trailing \r is dropped. The line buffer holds it plus
// the terminator.
constexpr std::size_t kMaxLine = 1023;
constexpr int kFirstRoom = 256;

char lower(char ch) { return ch >= 'A' && ch <= 'Z' ? char(ch + 32) : ch; }

bool is_hex(char ch) {
  return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

// The array's room is 256 and doubles when full, so it is full exactly when the count is
// 0 or a power of two from 256 on.
bool full(int count) { return count == 0 || (count >= kFirstRoom && (count & (count - 1)) == 0); }

// Orders paths as uc_manifest_find compares them: ASCII letters without case.
int compare_folded(const char* a, const char* b) {
  // The loop stops at the first folded difference or at the end of a; if b ends first, its 0
  // differs and stops the loop too. For example, "Data/A" against "data/a" gives 0.
  for (; *a && lower(*a) == lower(*b); a++, b++) {
  }
  return int(static_cast<unsigned char>(lower(*a))) - int(static_cast<unsigned char>(lower(*b)));
}

// fmt's one %d, if any, takes line. Everything built so far is freed, so after any failure out
// holds no files and no by_name.
bool fail(uc_manifest* out, char* error, std::size_t size, const char* fmt, int line = 0) {
  if (error && size) std::snprintf(error, size, fmt, line);
  uc_manifest_free(out);
  return false;
}

}  // namespace

// Blank lines are skipped and the header must come first. Each "version " line overwrites the
// last. Every other line must be "f <sha256> <size> <path>". On success, out owns allocations
// released by uc_manifest_free; on failure they are already freed.
bool uc_manifest_parse(const char* text, uc_manifest* out, char* error, std::size_t error_size) {
  out->version[0] = 0;
  out->files = nullptr;
  out->count = 0;
  out->by_name = nullptr;
  if (error && error_size) error[0] = 0;
  if (!*text) return fail(out, error, error_size, "it is empty");

  bool header = false;
  char line[kMaxLine + 2];
  int number = 0;
  for (const char* p = text; *p;) {
    const char* end = std::strchr(p, '\n');
    std::size_t len = end ? std::size_t(end - p) : std::strlen(p);
    // A final line without a newline ends at the terminator, so p lands on it and the loop stops.
    const char* next = end ? end + 1 : p + len;
    number++;
    std::size_t kept = len;
    if (kept && p[kept - 1] == '\r') kept--;
    // For example, 1024 bytes fails, while 1023 bytes followed by \r\n passes.
    if (kept > kMaxLine) return fail(out, error, error_size, "line %d is too long", number);
    std::memcpy(line, p, kept);
    line[kept] = 0;
    p = next;
    // Blank lines still advance number, so messages name lines as they stand in the file.
    if (kept == 0) continue;

    if (!header) {
      if (std::strcmp(line, kHeader) != 0) return fail(out, error, error_size, "not a file list of a known format");
      header = true;
      continue;
    }
    if (std::strncmp(line, "version ", 8) == 0) {
      std::size_t n = std::strlen(line + 8);
      // Longer text is cut to fit; ver_parse judges the result after the loop.
      if (n >= sizeof out->version) n = sizeof out->version - 1;
      std::memcpy(out->version, line + 8, n);
      out->version[n] = 0;
      continue;
    }
    if (std::strncmp(line, "f ", 2) != 0) return fail(out, error, error_size, "line %d is not understood", number);

    char* digest = line + 2;
    char* blank = std::strchr(digest, ' ');
    if (!blank) return fail(out, error, error_size, "line %d has no size", number);
    *blank = 0;
    char* size_text = blank + 1;
    blank = std::strchr(size_text, ' ');
    if (!blank) return fail(out, error, error_size, "line %d has no path", number);
    *blank = 0;
    const char* path = blank + 1;

    bool digest_ok = std::strlen(digest) == 64;
    for (int i = 0; digest_ok && i < 64; i++) digest_ok = is_hex(digest[i]);
    if (!digest_ok) return fail(out, error, error_size, "line %d is malformed", number);
    char* size_end = nullptr;
    errno = 0;
    std::uint64_t size = 0;
    // A leading digit is required. Without one, size_end stays null and the line fails, which
    // rejects empty, signed or space-led sizes. Trailing text such as "12k" fails through
    // *size_end.
    if (*size_text >= '0' && *size_text <= '9') size = std::strtoull(size_text, &size_end, 10);
    if (!size_end || *size_end) return fail(out, error, error_size, "line %d is malformed", number);
    if (!uc_path_safe(path)) return fail(out, error, error_size, "line %d names an unsafe path", number);
    if (out->count >= kMaxManifestFiles)
      return fail(out, error, error_size, "it lists more than %d files", kMaxManifestFiles);

    // For example, the first entry allocates 256. At count 256 the room becomes 512, and at 512 it
    // becomes 1024, matching full().
    if (full(out->count)) {
      std::size_t room = out->count ? std::size_t(out->count) * 2 : kFirstRoom;
      if (room > std::size_t(0x7FFFFFFF)) return fail(out, error, error_size, "out of memory");
      void* grown = std::realloc(out->files, room * sizeof(uc_manifest_file));
      if (!grown) return fail(out, error, error_size, "out of memory");
      out->files = static_cast<uc_manifest_file*>(grown);
    }
    std::size_t path_len = std::strlen(path);
    char* copy = static_cast<char*>(std::malloc(path_len + 1));
    if (!copy) return fail(out, error, error_size, "out of memory");
    std::memcpy(copy, path, path_len + 1);
    uc_manifest_file& f = out->files[out->count++];
    // Digests are stored lowercase whatever case the file used.
    for (int i = 0; i < 64; i++) f.sha256[i] = lower(digest[i]);
    f.sha256[64] = 0;
    f.size = size;
    f.path = copy;
    // The line number is kept so a repeated path can be reported by its line.
    f.line = number;
  }
  if (!header) return fail(out, error, error_size, "it is empty");
  if (!ver_parse(out->version, nullptr)) return fail(out, error, error_size, "it has no valid version");
  if (out->count == 0) return fail(out, error, error_size, "it lists no files");

  // Sorted once, repeats sit side by side: the first line that repeats an earlier one.
  out->by_name = static_cast<int*>(std::malloc(std::size_t(out->count) * sizeof(int)));
  if (!out->by_name) return fail(out, error, error_size, "out of memory");
  for (int i = 0; i < out->count; i++) out->by_name[i] = i;
  const uc_manifest_file* files = out->files;
  std::stable_sort(out->by_name, out->by_name + out->count,
                   [files](int a, int b) { return compare_folded(files[a].path, files[b].path) < 0; });
  int repeat = 0;
  for (int i = 1; i < out->count; i++) {
    const uc_manifest_file& a = files[out->by_name[i - 1]];
    const uc_manifest_file& b = files[out->by_name[i]];
    if (compare_folded(a.path, b.path) == 0 && (repeat == 0 || b.line < repeat)) repeat = b.line;
  }
  if (repeat) return fail(out, error, error_size, "line %d repeats a file", repeat);
  return true;
}

// This is a binary search in the same folded order, so lookups ignore ASCII case. It returns null
// when by_name is absent, as after a failed parse or uc_manifest_free.
const uc_manifest_file* uc_manifest_find(const uc_manifest* m, const char* path) {
  if (!m->by_name) return nullptr;
  const uc_manifest_file* files = m->files;
  const int* at = std::lower_bound(m->by_name, m->by_name + m->count, path, [files](int i, const char* p) {
    return compare_folded(files[i].path, p) < 0;
  });
  if (at == m->by_name + m->count || compare_folded(files[*at].path, path) != 0) return nullptr;
  return &files[*at];
}

// The fields are reset afterwards, so a second call frees nothing twice.
void uc_manifest_free(uc_manifest* m) {
  for (int i = 0; i < m->count; i++) std::free(m->files[i].path);
  std::free(m->files);
  std::free(m->by_name);
  m->files = nullptr;
  m->by_name = nullptr;
  m->count = 0;
}

}  // namespace nx::launcher
