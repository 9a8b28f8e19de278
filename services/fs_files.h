// The guest's open files and directories, answered on host files.
#pragma once
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "runtime/types.h"

namespace nx {

// File-system result codes the guest sees.
constexpr u32 kFsOk = 0;
constexpr u32 kFsPathNotFound = 0x202;  // also every refused host file operation
constexpr u32 kFsPathExists = 0x402;
constexpr u32 kFsInvalidHandle = 0x2EE202;

// One open file; the stream closes when the last owner (the handle table or a read
// still running on another thread) lets go.
struct File {
  File(FILE* s, std::string path, bool ro) : stream(s), guest(std::move(path)), read_only(ro) {}
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  FILE* stream;
  std::string guest;  // exactly as the game passed it
  bool read_only;     // game content: writes and size changes are refused
};

struct DirEntry {
  std::filesystem::path path;
  bool directory = false;
  s64 size = 0;
};

// A directory snapshot taken at opening; next is the first entry not yet handed out.
struct Dir {
  std::vector<DirEntry> entries;
  u64 next = 0;
};

extern std::map<u64, std::shared_ptr<File>> g_files;
extern std::vector<std::pair<u64, Dir>> g_dirs;
extern u64 g_next;  // shared by files and directories; never reused

// The guest's DirectoryEntry record.
constexpr std::size_t kDirEntrySize = 784;
constexpr std::size_t kDirEntryNameMax = 768;
constexpr std::size_t kDirEntryTypeOffset = 772;
constexpr std::size_t kDirEntrySizeOffset = 776;

// The program's trace switch (NX_TRACE).
bool trace_on();
// NX_TRACE_FS or the trace switch, fixed at first use.
bool trace_fs();

// Positioned read into guest memory outside g_fs, counted for the frame-timing
// counters; logs slow reads. Returns the bytes read.
u64 read_at(const File& file, s64 offset, u64 buffer, u64 size);

}  // namespace nx
