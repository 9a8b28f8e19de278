// The updater's parsers and checks: plain functions over NUL-terminated texts and byte
// arrays. They return 0 or 1 (or a small code) and, where they can fail for a reason
// worth telling, write a short text into a buffer the caller passes.
#pragma once
#include <cstddef>
#include <cstdint>

namespace nx::launcher {

// ---- Release query answers ----
struct uc_release {
  char version[64];  // the tag without one leading v (only for the chosen release)
  char tag_name[64];
  char html_url[512];
  char asset_name[256];
  char asset_url[1024];
  char sig_url[1024];
  char sha256_hex[65];
  std::uint64_t size;
};

struct uc_version {
  std::uint32_t major, minor, patch;
  std::uint32_t kind;    // 0 alpha, 1 beta, 2 rc, 3 release
  std::uint32_t number;  // 0 for a release
};

// The JSON reader's position; once error is set every reader call does nothing.
struct j_cursor {
  const char* p;
  int depth;  // containers being skipped
  bool error;
};

bool j_string(j_cursor* c, char* out, std::size_t capacity);
void j_skip(j_cursor* c);
// The cursor stands on the opening bracket; consumes through its closing one.
void j_skip_container(j_cursor* c, char closing);
void j_ws(j_cursor* c);
// After a member or element: true past a ',' (another follows); false past `closing`,
// or with error set when neither is next.
bool j_more(j_cursor* c, char closing);

bool ver_parse(const char* text, uc_version* out);
int uc_version_cmp(const char* a, const char* b);

// 0 chosen (written to out), 1 nothing qualifies, 2 not a list of releases.
int uc_pick_release(const char* json, const char* current, const char* suffix, int signature,
                    uc_release* out, int* skipped);

// ---- Settings ----
bool uc_hex_decode(const char* text, std::uint8_t* out, std::size_t n);
// The outside launcher that manages the copy in folder, or null.
using uc_exists_fn = bool (*)(const char* folder, const char* name);
const char* uc_launcher_installed(const char* folder, const char* parent, uc_exists_fn exists,
                                  const char* recomp);

// ---- Release file list ----
constexpr const char* kManifest = "tessarine-manifest.txt";
// Far above any release: the list's size in bytes and its count of files.
constexpr std::uint64_t kMaxManifestBytes = 16ull << 20;
constexpr int kMaxManifestFiles = 100'000;

struct uc_manifest_file {
  char sha256[65];  // lower case
  std::uint64_t size;
  char* path;  // heap copy, UTF-8, "/" separators
  int line;    // in the list's text
};

struct uc_manifest {
  char version[64];
  uc_manifest_file* files;
  int count;
  int* by_name;  // indices of files ordered by path ignoring case, for uc_manifest_find
};

bool uc_manifest_parse(const char* text, uc_manifest* out, char* error, std::size_t error_size);
const uc_manifest_file* uc_manifest_find(const uc_manifest* m, const char* path);
void uc_manifest_free(uc_manifest* m);

// A relative path that stays inside the program folder, names no device and no part of
// the updater's own work folder.
bool uc_path_safe(const char* path);

}  // namespace nx::launcher
