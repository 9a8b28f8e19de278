// Runs one command on a service through Service::handle with a context built as the
// IPC layer would build it.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "runtime/ipc.h"
#include "runtime/service.h"

namespace nx::test {

template <class T>
std::vector<u8> bytes_of(const T& v) {
  std::vector<u8> b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

// One request: the payload it sends, the context, and the result once run.
struct ServiceCall {
  std::vector<u8> payload;
  IpcCtx ctx;
  u32 result = 0xFFFFFFFF;

  explicit ServiceCall(u32 cmd, std::vector<u8> in = {}) : payload(std::move(in)) {
    ctx.cmd = cmd;
    ctx.type = 4;
    ctx.data = payload.empty() ? nullptr : payload.data();
    ctx.size = payload.size();
  }
  ServiceCall(const ServiceCall&) = delete;
  ServiceCall& operator=(const ServiceCall&) = delete;

  ServiceCall& receive(void* p, u64 size) {
    ctx.b.push_back(Buffer{reinterpret_cast<u64>(p), size});
    return *this;
  }
  ServiceCall& receive_list(void* p, u64 size) {
    ctx.c.push_back(Buffer{reinterpret_cast<u64>(p), size});
    return *this;
  }
  ServiceCall& run(Service& s) {
    result = s.handle(ctx);
    return *this;
  }

  // The reply payload's T at byte offset (the test fails when the reply is shorter).
  template <class T>
  T out(u64 offset = 0) const {
    T v{};
    EXPECT_LE(offset + sizeof(T), ctx.out.size()) << "reply too short";
    if (offset + sizeof(T) <= ctx.out.size()) std::memcpy(&v, ctx.out.data() + offset, sizeof v);
    return v;
  }
};

// Runs cmd on s and answers the one service object it opened.
inline std::shared_ptr<Service> open(Service& s, u32 cmd, std::vector<u8> in = {}) {
  ServiceCall call(cmd, std::move(in));
  call.run(s);
  EXPECT_EQ(call.result, 0u);
  EXPECT_EQ(call.ctx.out_objects.size(), 1u);
  if (call.ctx.out_objects.size() != 1) return nullptr;
  return call.ctx.out_objects[0];
}

}  // namespace nx::test
