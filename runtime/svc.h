// Supervisor calls: the console kernel's calls as recompiled code makes them.
#pragma once
#include "runtime/cpu.h"
#include "runtime/kernel.h"
#include "runtime/types.h"

namespace nx {

// Serves supervisor call `number` made at guest address pc. The result code goes
// zero-extended into x0 (unless the call answers something else there), further outputs
// into x1 and x2.
void svc(CPU& cpu, u32 number, u64 pc);

// Results beside the kernel's own.
constexpr u32 kResultInvalidAddress = 0xCC01;
constexpr u32 kResultLimitReached = 0x10801;
constexpr u32 kResultInvalidSizeArg = 0xCA01;

// GetInfo: the value of an info type; result receives 0 or 0xF001.
u64 get_info(u32 type, u32 handle, u64 sub, u32& result);

// Memory calls. Every mapping target must be whole pages in the guest's own mapping
// regions (heap, alias, stack): elsewhere 0xCC01 (0xCA01 for a size that is 0 or not whole
// pages); a failed commit 0xD001. Each call checks the state of every page it touches and
// answers 0xD401, changing nothing, when one is not what it needs: MapMemory free
// destination pages and normal source pages, UnmapMemory pages MapMemory made from that
// source, MapPhysicalMemory free (or already physical) alias pages, UnmapPhysicalMemory
// physical (or free) alias pages, shared and transfer mappings free pages, and
// UnmapTransferMemory pages MapTransferMemory made. Copies read and write only ranges the
// region map shows readable or writable.
u32 set_heap_size(u64 size, u64& address_out);
u32 map_memory(u64 dst, u64 src, u64 size);
u32 unmap_memory(u64 dst, u64 src, u64 size);
// Writes the 40-byte memory-info record for address to record; 0xE601 when the record
// is not writable guest memory.
u32 query_memory(u64 record, u64 address);
u32 map_physical_memory(u64 address, u64 size);
u32 unmap_physical_memory(u64 address, u64 size);
u32 map_shared_memory(KSharedMemory& memory, u64 address, u64 size);
u32 map_transfer_memory(u32 handle, u64 address, u64 size);
u32 unmap_transfer_memory(u32 handle, u64 address, u64 size);

}  // namespace nx
