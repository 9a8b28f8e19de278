// The replaced mount functions: ROM content, the current profile's save folder and
// cache storage, all folders of the data folder. None of them fails.
#include <string>

#include "runtime/hle.h"
#include "services/fs_guest.h"
#include "services/fs_paths.h"
#include "services/hle_fs.h"
#include "services/profiles.h"

namespace nx {
namespace fs = std::filesystem;

void MountRom(CPU& cpu) {
  std::lock_guard<std::mutex> lock(g_fs);
  std::string name = fsg::text(cpu.x[0]);
  mount(name, data_path() / "extract" / "romfs");
  g_rom_mounts.insert(name);
  cpu.x[0] = 0;
}

void QueryMountRomCacheSize(CPU& cpu) {
  fsg::store<u64>(cpu.x[0], 4096);
  cpu.x[0] = 0;
}

// Always the profile chosen for this run, whatever user the game names.
void MountSaveData(CPU& cpu) {
  std::lock_guard<std::mutex> lock(g_fs);
  mount(fsg::text(cpu.x[0]), profiles::save_path(data_path(), profiles::current()));
  cpu.x[0] = 0;
}

void EnsureSaveData(CPU& cpu) { cpu.x[0] = 0; }
void IsSaveDataExisting(CPU& cpu) { cpu.x[0] = 1; }

void MountCacheStorage(CPU& cpu) {
  std::lock_guard<std::mutex> lock(g_fs);
  std::string name = fsg::text(cpu.x[0]);
  s32 index = s32(u32(cpu.x[1]));
  mount(name, data_path() / "user" / ("cache" + std::to_string(index)));
  cpu.x[0] = 0;
}

void OpenCacheStorageList(CPU& cpu) {
  fsg::store<u64>(cpu.x[0], 1);
  cpu.x[0] = 0;
}

void ReadCacheStorageList(CPU& cpu) {
  fsg::store<s32>(cpu.x[0], 0);
  cpu.x[0] = 0;
}

void CloseCacheStorageList(CPU&) {}
void CreateCacheStorage(CPU& cpu) { cpu.x[0] = 0; }
void DeleteCacheStorage(CPU& cpu) { cpu.x[0] = 0; }

void Unmount(CPU& cpu) {
  std::lock_guard<std::mutex> lock(g_fs);
  g_mounts.erase(fsg::text(cpu.x[0]));
  cpu.x[0] = 0;
}

namespace {
const HleRegistrar r_mount_rom_cache("_ZN2nn2fs8MountRomEPKcPvm", hle_fn<MountRom>);
const HleRegistrar r_mount_rom("_ZN2nn2fs8MountRomEPKc", hle_fn<MountRom>);
const HleRegistrar r_query_rom_cache("_ZN2nn2fs22QueryMountRomCacheSizeEPm", hle_fn<QueryMountRomCacheSize>);
const HleRegistrar r_mount_save("_ZN2nn2fs13MountSaveDataEPKcRKNS_7account3UidE", hle_fn<MountSaveData>);
const HleRegistrar r_ensure_save("_ZN2nn2fs14EnsureSaveDataERKNS_7account3UidE", hle_fn<EnsureSaveData>);
const HleRegistrar r_save_exists("_ZN2nn2fs18IsSaveDataExistingERKNS_7account3UidE", hle_fn<IsSaveDataExisting>);
const HleRegistrar r_mount_cache("_ZN2nn2fs17MountCacheStorageEPKci", hle_fn<MountCacheStorage>);
const HleRegistrar r_open_cache_list("_ZN2nn2fs20OpenCacheStorageListEPNS0_22CacheStorageListHandleE",
                                     hle_fn<OpenCacheStorageList>);
const HleRegistrar r_read_cache_list(
    "_ZN2nn2fs20ReadCacheStorageListEPiPNS0_16CacheStorageInfoENS0_22CacheStorageListHandleEi",
    hle_fn<ReadCacheStorageList>);
const HleRegistrar r_close_cache_list("_ZN2nn2fs21CloseCacheStorageListENS0_22CacheStorageListHandleE",
                                      hle_fn<CloseCacheStorageList>);
const HleRegistrar r_create_cache("_ZN2nn2fs18CreateCacheStorageEill", hle_fn<CreateCacheStorage>);
const HleRegistrar r_delete_cache("_ZN2nn2fs18DeleteCacheStorageEi", hle_fn<DeleteCacheStorage>);
const HleRegistrar r_unmount("_ZN2nn2fs7UnmountEPKc", hle_fn<Unmount>);
}  // namespace

}  // namespace nx
