// The replaced mount functions: ROM content, the current profile's save folder and
// cache storage, all folders of the data folder. None of them fails.
#include <string>

#include "services/fs_guest.h"
#include "services/fs_paths.h"
#include "services/hle_fs.h"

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

}  // namespace nx
