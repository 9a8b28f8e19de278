// The replaced SDK file-system functions. Each takes the calling guest thread's
// registers (arguments from x0 up) and leaves its result in x0.
#pragma once
#include "runtime/cpu.h"

namespace nx {

// Mounts.
void MountRom(CPU& cpu);
void QueryMountRomCacheSize(CPU& cpu);
void MountSaveData(CPU& cpu);
void EnsureSaveData(CPU& cpu);
void IsSaveDataExisting(CPU& cpu);
void MountCacheStorage(CPU& cpu);
void OpenCacheStorageList(CPU& cpu);
void ReadCacheStorageList(CPU& cpu);
void CloseCacheStorageList(CPU& cpu);
void CreateCacheStorage(CPU& cpu);
void DeleteCacheStorage(CPU& cpu);
void Unmount(CPU& cpu);

// Files and directories.
void OpenFile(CPU& cpu);
void CloseFile(CPU& cpu);
void ReadFileOut(CPU& cpu);
void ReadFile(CPU& cpu);
void WriteFile(CPU& cpu);
void FlushFile(CPU& cpu);
void GetFileSize(CPU& cpu);
void SetFileSize(CPU& cpu);
void CreateFile(CPU& cpu);
void DeleteFile(CPU& cpu);
void CreateDirectory(CPU& cpu);
void DeleteDirectoryRecursively(CPU& cpu);
void GetEntryType(CPU& cpu);
void OpenDirectory(CPU& cpu);
void ReadDirectory(CPU& cpu);
void CloseDirectory(CPU& cpu);
void GetDirectoryEntryCount(CPU& cpu);
void Commit(CPU& cpu);
void EnableGlobalFileDataCache(CPU& cpu);
void DisableGlobalFileDataCache(CPU& cpu);

}  // namespace nx
