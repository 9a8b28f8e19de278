// Positioned writes and length changes on a shared C stream, the counterparts of
// nx::plat::read_at for files the guest writes.
#pragma once
#include <cstdint>
#include <cstdio>

namespace nx::plat {

// Seeks to offset and writes count bytes under the stream's own lock, then flushes;
// true only when every byte was written and flushed.
bool write_at(FILE* f, std::int64_t offset, const void* src, std::uint64_t count);

// Flushes the stream, then sets the file's length on its descriptor (zero-extending
// or cutting); false when the host refuses.
bool set_file_size(FILE* f, std::int64_t size);

// Waits until no write_at or set_file_size runs, at most timeout_ns; false on time-out.
bool wait_file_writes(std::uint64_t timeout_ns);

}  // namespace nx::plat
