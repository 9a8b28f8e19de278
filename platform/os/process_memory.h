// Reading this process's own memory without faulting, and the free space of a folder.
#pragma once
#include <cstdint>
#include <string>

namespace nx::plat {

// Copies size bytes from address into dst; true only when every byte was read. An
// unmapped or inaccessible page makes it false, never a fault.
bool read_memory(std::uint64_t address, void* dst, std::uint64_t size);

// Bytes free to this user on the file system holding path; false when unknown.
bool free_space(const std::string& path, std::uint64_t& bytes);

}  // namespace nx::plat
