// The replaced file and directory functions: guest handles over host streams and
// directory snapshots. Game content (ROM mounts, mods included) is never changed, and
// no mount's root can be deleted.
#include <algorithm>
#include <set>

#include "game/file_hook.h"
#include "platform/os/file_stream.h"
#include "platform/os/plat.h"
#include "runtime/hle.h"
#include "runtime/log.h"
#include "services/fs_files.h"
#include "services/fs_guest.h"
#include "services/fs_paths.h"
#include "services/hle_fs.h"
#include "tools/play.h"

namespace nx {
namespace fs = std::filesystem;

namespace {

constexpr int kOpenWrite = 2;
constexpr int kListDirectories = 1;
constexpr int kListFiles = 2;

void result(CPU& cpu, u32 code) { cpu.x[0] = code; }

// Caller holds g_fs.
std::shared_ptr<File> find_file(u64 handle) {
  auto it = g_files.find(handle);
  return it == g_files.end() ? nullptr : it->second;
}

Dir* find_dir(u64 handle) {
  for (auto& [h, dir] : g_dirs)
    if (h == handle) return &dir;
  return nullptr;
}

bool exists_entry(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// Lists one folder into the snapshot. A link in a mod folder that points out of the
// mod is not listed: the file behind it would never open through the mod either.
void list_folder(const fs::path& folder, int mode, long mod_index, std::set<std::string>& seen,
                 std::vector<DirEntry>& out) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code kind_ec;
    bool directory = it->is_directory(kind_ec);
    if (!(mode & (directory ? kListDirectories : kListFiles))) continue;
    if (mod_index >= 0 && it->is_symlink(kind_ec) && !inside_mod(it->path(), std::size_t(mod_index)))
      continue;
    if (!seen.insert(virtual_key(it->path().filename())).second) continue;
    s64 size = 0;
    if (!directory) {
      std::error_code size_ec;
      auto bytes = it->file_size(size_ec);
      if (!size_ec) size = s64(bytes);
    }
    out.push_back({it->path(), directory, size});
  }
}

}  // namespace

void OpenFile(CPU& cpu) {
  std::lock_guard<std::mutex> lock(g_fs);
  std::string guest = fsg::text(cpu.x[1]);
  int mode = int(cpu.x[2]);
  Resolved r = resolve_entry(guest);
  std::error_code ec;
  if (r.host.empty() || !fs::is_regular_file(fs::status(r.host, ec))) {
    if (trace_fs()) log("fs: OpenFile(%s) not found", guest.c_str());
    return result(cpu, kFsPathNotFound);
  }
  // Game content opens read-only whatever the mode; writes to it are refused later.
  bool writable = (mode & kOpenWrite) && !r.rom;
  FILE* stream = plat::fopen_utf8(utf8(r.host), writable ? "r+b" : "rb");
  if (!stream) return result(cpu, kFsPathNotFound);
  u64 handle = g_next++;
  g_files[handle] = std::make_shared<File>(stream, guest, r.rom);
  fsg::store<u64>(cpu.x[0], handle);
  if (trace_fs()) log("fs: OpenFile(%s, %d) -> %llu", guest.c_str(), mode, (unsigned long long)handle);
  play::file_opened(guest);
  game::file_opened(guest.c_str());
  result(cpu, kFsOk);
}

void CloseFile(CPU& cpu) {
  std::lock_guard<std::mutex> lock(g_fs);
  g_files.erase(cpu.x[0]);
}

void ReadFileOut(CPU& cpu) {
  std::shared_ptr<File> file;
  {
    std::lock_guard<std::mutex> lock(g_fs);
    file = find_file(cpu.x[1]);
  }
  if (!file) return result(cpu, kFsInvalidHandle);
  u64 n = read_at(*file, s64(cpu.x[2]), cpu.x[3], cpu.x[4]);
  fsg::store<u64>(cpu.x[0], n);
  result(cpu, kFsOk);
}

// Without an out count the caller expects every byte it asked for: fewer is a failure.
void ReadFile(CPU& cpu) {
  std::shared_ptr<File> file;
  {
    std::lock_guard<std::mutex> lock(g_fs);
    file = find_file(cpu.x[0]);
  }
  if (!file) return result(cpu, kFsInvalidHandle);
  u64 size = cpu.x[3];
  u64 n = read_at(*file, s64(cpu.x[1]), cpu.x[2], size);
  result(cpu, n == size ? kFsOk : kFsPathNotFound);
}

void WriteFile(CPU& cpu) {
  std::lock_guard<std::mutex> lock(g_fs);
  auto file = find_file(cpu.x[0]);
  if (!file) return result(cpu, kFsInvalidHandle);
  if (file->read_only) return result(cpu, kFsPathNotFound);
  bool ok = plat::write_at(file->stream, s64(cpu.x[1]), reinterpret_cast<const void*>(cpu.x[2]), cpu.x[3]);
  result(cpu, ok ? kFsOk : kFsPathNotFound);
}

void FlushFile(CPU& cpu) {
  std::lock_guard<std::mutex> lock(g_fs);
  if (auto file = find_file(cpu.x[0])) std::fflush(file->stream);
  result(cpu, kFsOk);
}

void GetFileSize(CPU& cpu) {
  std::lock_guard<std::mutex> lock(g_fs);
  auto file = find_file(cpu.x[1]);
  if (!file) return result(cpu, kFsInvalidHandle);
  s64 position = plat::ftell64(file->stream);
  plat::fseek64(file->stream, 0, SEEK_END);
  s64 size = plat::ftell64(file->stream);
  fsg::store<s64>(cpu.x[0], size);
  if (trace_on()) log("fs: size %s = %lld", file->guest.c_str(), (long long)size);
  plat::fseek64(file->stream, position, SEEK_SET);
  result(cpu, kFsOk);
}

void SetFileSize(CPU& cpu) {
  std::lock_guard<std::mutex> lock(g_fs);
  auto file = find_file(cpu.x[0]);
  if (!file) return result(cpu, kFsInvalidHandle);
  if (file->read_only) return result(cpu, kFsPathNotFound);
  result(cpu, plat::set_file_size(file->stream, s64(cpu.x[1])) ? kFsOk : kFsPathNotFound);
}

void CreateFile(CPU& cpu) {
  std::lock_guard<std::mutex> lock(g_fs);
  Resolved r = resolve_entry(fsg::text(cpu.x[0]));
  s64 size = s64(cpu.x[1]);
  if (r.host.empty() || r.rom) return result(cpu, kFsPathNotFound);
  if (!exists_entry(r.host.parent_path())) return result(cpu, kFsPathNotFound);
  if (exists_entry(r.host)) return result(cpu, kFsPathExists);
  FILE* stream = plat::fopen_utf8(utf8(r.host), "wb");
  if (!stream) return result(cpu, kFsPathNotFound);
  bool ok = true;
  if (size > 0) ok = plat::fseek64(stream, size - 1, SEEK_SET) == 0 && std::fputc(0, stream) == 0;
  ok = (std::fclose(stream) == 0) && ok;
  if (!ok) {
    // A file without its size is not what the guest asked for: take back what was made.
    std::error_code ec;
    fs::remove(r.host, ec);
  }
  result(cpu, ok ? kFsOk : kFsPathNotFound);
}

void DeleteFile(CPU& cpu) {
  std::lock_guard<std::mutex> lock(g_fs);
  Resolved r = resolve_entry(fsg::text(cpu.x[0]));
  if (r.host.empty() || r.rom || r.mount_root) return result(cpu, kFsPathNotFound);
  std::error_code ec;
  result(cpu, fs::remove(r.host, ec) && !ec ? kFsOk : kFsPathNotFound);
}

void CreateDirectory(CPU& cpu) {
  std::lock_guard<std::mutex> lock(g_fs);
  Resolved r = resolve_entry(fsg::text(cpu.x[0]));
  if (r.host.empty() || r.rom) return result(cpu, kFsPathNotFound);
  if (exists_entry(r.host)) return result(cpu, kFsPathExists);
  std::error_code ec;
  result(cpu, fs::create_directory(r.host, ec) && !ec ? kFsOk : kFsPathNotFound);
}

void DeleteDirectoryRecursively(CPU& cpu) {
  std::lock_guard<std::mutex> lock(g_fs);
  Resolved r = resolve_entry(fsg::text(cpu.x[0]));
  if (r.host.empty() || r.rom || r.mount_root) return result(cpu, kFsPathNotFound);
  std::error_code ec;
  if (!fs::is_directory(fs::status(r.host, ec)) || ec) return result(cpu, kFsPathNotFound);
  fs::remove_all(r.host, ec);
  result(cpu, ec ? kFsPathNotFound : kFsOk);
}

void GetEntryType(CPU& cpu) {
  std::lock_guard<std::mutex> lock(g_fs);
  Resolved r = resolve_entry(fsg::text(cpu.x[1]));
  if (r.host.empty()) return result(cpu, kFsPathNotFound);
  std::error_code ec;
  fs::file_status st = fs::status(r.host, ec);
  if (ec || !fs::exists(st)) return result(cpu, kFsPathNotFound);
  fsg::store<u32>(cpu.x[0], fs::is_directory(st) ? 0 : 1);
  result(cpu, kFsOk);
}

void OpenDirectory(CPU& cpu) {
  std::lock_guard<std::mutex> lock(g_fs);
  std::string guest = fsg::text(cpu.x[1]);
  int mode = int(cpu.x[2]);
  fs::path host = resolve(guest);
  if (host.empty()) return result(cpu, kFsPathNotFound);
  // Base folder first, then the mods in precedence order; a folder only a mod has opens.
  std::vector<std::pair<fs::path, long>> folders;
  std::error_code ec;
  if (fs::is_directory(fs::status(host, ec))) folders.push_back({host, -1});
  auto candidates = mod_paths(guest);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    std::error_code mod_ec;
    if (fs::is_directory(fs::status(candidates[i], mod_ec)) && inside_mod(candidates[i], i))
      folders.push_back({candidates[i], long(i)});
  }
  if (folders.empty()) return result(cpu, kFsPathNotFound);
  Dir dir;
  std::set<std::string> seen;
  for (const auto& [folder, mod_index] : folders) list_folder(folder, mode, mod_index, seen, dir.entries);
  u64 handle = g_next++;
  g_dirs.emplace_back(handle, std::move(dir));
  fsg::store<u64>(cpu.x[0], handle);
  result(cpu, kFsOk);
}

void ReadDirectory(CPU& cpu) {
  std::lock_guard<std::mutex> lock(g_fs);
  Dir* dir = find_dir(cpu.x[2]);
  if (!dir) return result(cpu, kFsInvalidHandle);
  u64 array = cpu.x[1];
  s64 max = s64(cpu.x[3]);
  s64 n = 0;
  while (max >= 1 && dir->next < dir->entries.size()) {
    const DirEntry& e = dir->entries[dir->next];
    u8* record = reinterpret_cast<u8*>(array + u64(n) * kDirEntrySize);
    std::memset(record, 0, kDirEntrySize);
    std::string name = utf8(e.path.filename());
    std::memcpy(record, name.data(), std::min(name.size(), kDirEntryNameMax));
    record[kDirEntryTypeOffset] = e.directory ? 0 : 1;
    s64 size = e.directory ? 0 : e.size;
    std::memcpy(record + kDirEntrySizeOffset, &size, sizeof size);
    ++dir->next;
    if (++n == max) break;
  }
  fsg::store<s64>(cpu.x[0], n);
  result(cpu, kFsOk);
}

void CloseDirectory(CPU& cpu) {
  std::lock_guard<std::mutex> lock(g_fs);
  auto it = std::find_if(g_dirs.begin(), g_dirs.end(), [&](const auto& d) { return d.first == cpu.x[0]; });
  if (it != g_dirs.end()) g_dirs.erase(it);
}

void GetDirectoryEntryCount(CPU& cpu) {
  std::lock_guard<std::mutex> lock(g_fs);
  Dir* dir = find_dir(cpu.x[1]);
  fsg::store<s64>(cpu.x[0], dir ? s64(dir->entries.size()) : 0);
  result(cpu, kFsOk);
}

void Commit(CPU& cpu) { result(cpu, kFsOk); }
void EnableGlobalFileDataCache(CPU& cpu) { result(cpu, kFsOk); }
void DisableGlobalFileDataCache(CPU& cpu) { result(cpu, kFsOk); }

namespace {
const HleRegistrar r_open_file("_ZN2nn2fs8OpenFileEPNS0_10FileHandleEPKci", hle_fn<OpenFile>);
const HleRegistrar r_close_file("_ZN2nn2fs9CloseFileENS0_10FileHandleE", hle_fn<CloseFile>);
const HleRegistrar r_read_out("_ZN2nn2fs8ReadFileEPmNS0_10FileHandleElPvm", hle_fn<ReadFileOut>);
const HleRegistrar r_read_out_option("_ZN2nn2fs8ReadFileEPmNS0_10FileHandleElPvmRKNS0_10ReadOptionE",
                                     hle_fn<ReadFileOut>);
const HleRegistrar r_read("_ZN2nn2fs8ReadFileENS0_10FileHandleElPvm", hle_fn<ReadFile>);
const HleRegistrar r_write("_ZN2nn2fs9WriteFileENS0_10FileHandleElPKvmRKNS0_11WriteOptionE", hle_fn<WriteFile>);
const HleRegistrar r_flush("_ZN2nn2fs9FlushFileENS0_10FileHandleE", hle_fn<FlushFile>);
const HleRegistrar r_get_size("_ZN2nn2fs11GetFileSizeEPlNS0_10FileHandleE", hle_fn<GetFileSize>);
const HleRegistrar r_set_size("_ZN2nn2fs11SetFileSizeENS0_10FileHandleEl", hle_fn<SetFileSize>);
const HleRegistrar r_create_file("_ZN2nn2fs10CreateFileEPKcl", hle_fn<CreateFile>);
const HleRegistrar r_delete_file("_ZN2nn2fs10DeleteFileEPKc", hle_fn<DeleteFile>);
const HleRegistrar r_create_dir("_ZN2nn2fs15CreateDirectoryEPKc", hle_fn<CreateDirectory>);
const HleRegistrar r_delete_dir("_ZN2nn2fs26DeleteDirectoryRecursivelyEPKc", hle_fn<DeleteDirectoryRecursively>);
const HleRegistrar r_entry_type("_ZN2nn2fs12GetEntryTypeEPNS0_18DirectoryEntryTypeEPKc", hle_fn<GetEntryType>);
const HleRegistrar r_open_dir("_ZN2nn2fs13OpenDirectoryEPNS0_15DirectoryHandleEPKci", hle_fn<OpenDirectory>);
const HleRegistrar r_read_dir("_ZN2nn2fs13ReadDirectoryEPlPNS0_14DirectoryEntryENS0_15DirectoryHandleEl",
                              hle_fn<ReadDirectory>);
const HleRegistrar r_close_dir("_ZN2nn2fs14CloseDirectoryENS0_15DirectoryHandleE", hle_fn<CloseDirectory>);
const HleRegistrar r_entry_count("_ZN2nn2fs22GetDirectoryEntryCountEPlNS0_15DirectoryHandleE",
                                 hle_fn<GetDirectoryEntryCount>);
const HleRegistrar r_commit("_ZN2nn2fs6CommitEPKc", hle_fn<Commit>);
const HleRegistrar r_enable_cache("_ZN2nn2fs25EnableGlobalFileDataCacheEPvm", hle_fn<EnableGlobalFileDataCache>);
const HleRegistrar r_disable_cache("_ZN2nn2fs26DisableGlobalFileDataCacheEv", hle_fn<DisableGlobalFileDataCache>);
}  // namespace

}  // namespace nx
