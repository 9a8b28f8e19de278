// Requests handed straight to a service's handler, for table tests of its commands.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "runtime/service.h"

namespace nx::test {

struct Call {
  u32 result = 0;
  IpcCtx ctx;
  std::vector<u8> args;  // what ctx.data points into
};

// One request: cmd with payload bytes and optional receive buffers / receive-list entries.
inline Call call(Service& s, u32 cmd, std::vector<u8> args = {}, std::vector<Buffer> b = {},
                 std::vector<Buffer> c = {}) {
  Call r;
  r.args = std::move(args);
  r.ctx.cmd = cmd;
  r.ctx.data = r.args.data();
  r.ctx.size = r.args.size();
  r.ctx.b = std::move(b);
  r.ctx.c = std::move(c);
  r.result = s.handle(r.ctx);
  return r;
}

template <class T>
std::vector<u8> bytes(std::initializer_list<T> values) {
  std::vector<u8> out(values.size() * sizeof(T));
  if (!out.empty()) std::memcpy(out.data(), values.begin(), out.size());
  return out;
}

// The T at offset of a byte vector (a failed expectation when it does not fit).
template <class T>
T at(const std::vector<u8>& v, std::size_t offset) {
  T x{};
  EXPECT_LE(offset + sizeof x, v.size());
  if (offset + sizeof x <= v.size()) std::memcpy(&x, v.data() + offset, sizeof x);
  return x;
}

inline Buffer buf(std::vector<u8>& v) { return {reinterpret_cast<u64>(v.data()), v.size()}; }

}  // namespace nx::test
