// One replay scene's objects as a game makes them: a memory pool over the start of the
// work memory (4 KiB aligned), NVN objects after it, a queue, textures from the pool's
// start and command memory from its end.
#pragma once
#include <cstring>

#include "tests/gamelib/lib/guest.h"

namespace guest {

struct Scene {
  static constexpr u64 kPoolSize = 0x40000;
  static constexpr u64 kObjectBytes = 0x10000;

  CPU& cpu;
  u64 storage, pool_size, objects, pool, queue, builder, next_object = 0, next_storage = 0, next_command = 0;

  // Work memory of pool_size + kObjectBytes bytes.
  Scene(CPU& c, u64 work, u64 pool_bytes = kPoolSize)
      : cpu(c), storage(work), pool_size(pool_bytes), objects(work + pool_bytes) {
    std::memset(reinterpret_cast<void*>(objects), 0, kObjectBytes);
    builder = object(0x100);
    pool = object(0x100);
    queue = object(0x100);
    call("nvnMemoryPoolBuilderSetDefaults", {builder});
    call("nvnMemoryPoolBuilderSetStorage", {builder, storage, pool_size});
    call("nvnMemoryPoolInitialize", {pool, builder});
    call("nvnQueueInitialize", {queue, 0});
  }
  static u64 fn(CPU& cpu, const char* name) {
    cpu.x[0] = reinterpret_cast<u64>(name);
    guest::call(cpu, guest::address_of(kMain, "nvn_lookup"));
    return cpu.x[0];
  }
  u64 object(u64 size) {
    if (!next_object) next_object = objects;
    const u64 at = next_object;
    next_object += (size + 15) & ~15ull;
    return at;
  }
  u64 call(const char* name, std::initializer_list<u64> args, std::initializer_list<float> floats = {}) {
    return guest::call_with(cpu, fn(cpu, name), args, floats);
  }
  u64 texture(u32 width, u32 height, u32 format) {
    std::memset(reinterpret_cast<void*>(builder), 0, 0x100);
    call("nvnTextureBuilderSetDefaults", {builder});
    call("nvnTextureBuilderSetFormat", {builder, format});
    call("nvnTextureBuilderSetSize2D", {builder, width, height});
    call("nvnTextureBuilderSetStorage", {builder, pool, next_storage});
    next_storage += (u64(width) * height * 8 + 0xffff) & ~0xffffull;
    const u64 t = object(0x100);
    call("nvnTextureInitialize", {t, builder});
    return t;
  }
  // A command buffer with command memory of its own.
  u64 command_buffer() {
    const u64 cb = object(0x100), control = object(0x800);
    next_command += 0x1000;
    call("nvnCommandBufferInitialize", {cb, 0});
    call("nvnCommandBufferAddCommandMemory", {cb, pool, pool_size - next_command, 0x1000});
    call("nvnCommandBufferAddControlMemory", {cb, control, 0x800});
    call("nvnCommandBufferBeginRecording", {cb});
    return cb;
  }
  // Ends the list, submits it alone and waits for the queue.
  u64 submit(u64 cb) {
    const u64 handle = object(8);
    *reinterpret_cast<u64*>(handle) = call("nvnCommandBufferEndRecording", {cb});
    call("nvnQueueSubmitCommands", {queue, 1, handle});
    call("nvnQueueFinish", {queue});
    return *reinterpret_cast<u64*>(handle);
  }
  u64 targets(u64 colour) {
    const u64 array = object(8);
    *reinterpret_cast<u64*>(array) = colour;
    return array;
  }
  u64 floats(float r, float g, float b, float a) {
    const u64 at = object(16);
    const float v[4] = {r, g, b, a};
    std::memcpy(reinterpret_cast<void*>(at), v, 16);
    return at;
  }
};

}  // namespace guest
