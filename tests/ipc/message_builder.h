// Builds request messages word by word, as a guest would write them.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "runtime/ipc_message.h"

namespace nx::test {

struct MessageBuilder {
  u16 type = 4;
  std::vector<u32> copy, move;
  bool send_pid = false;
  u64 pid = 0;
  std::vector<u32> x, abw[3];  // descriptor words, already encoded (A, B, W)
  u32 nx = 0, na = 0, nb = 0, nw = 0;
  std::vector<u32> c;
  u32 cmode = 0;
  std::vector<u8> raw;  // the raw data bytes (padded to words)
  int raw_words = -1;   // when not -1, the size claimed in the header

  void add_x(u64 addr, u32 size) {
    x.push_back(u32(((addr >> 36) & 7) << 6) | u32(((addr >> 32) & 0xF) << 12) | (size << 16));
    x.push_back(u32(addr));
    nx++;
  }
  void add_abw(char kind, u64 addr, u64 size) {
    std::vector<u32>& d = abw[kind == 'a' ? 0 : kind == 'b' ? 1 : 2];
    d.push_back(u32(size));
    d.push_back(u32(addr));
    d.push_back(u32(((addr >> 36) & 7) << 2) | u32(((size >> 32) & 0xF) << 24) |
                  u32(((addr >> 32) & 0xF) << 28));
    (kind == 'a' ? na : kind == 'b' ? nb : nw)++;
  }
  void add_c(u64 addr, u32 size) {
    c.push_back(u32(addr));
    c.push_back(u32((addr >> 32) & 0xFFFF) | (size << 16));
    cmode = c.size() == 2 ? 2 : u32(c.size() / 2 + 2);
  }

  // Words before the raw data.
  std::vector<u32> head() const {
    std::vector<u32> w;
    u32 words = raw_words >= 0 ? u32(raw_words) : u32((raw.size() + 3) / 4);
    bool special = send_pid || !copy.empty() || !move.empty();
    w.push_back(type | (nx << 16) | (na << 20) | (nb << 24) | (nw << 28));
    w.push_back(words | (cmode << 10) | (special ? 0x80000000u : 0));
    if (special) {
      w.push_back((send_pid ? 1 : 0) | u32(copy.size() << 1) | u32(move.size() << 5));
      if (send_pid) w.push_back(u32(pid)), w.push_back(u32(pid >> 32));
      for (u32 h : copy) w.push_back(h);
      for (u32 h : move) w.push_back(h);
    }
    w.insert(w.end(), x.begin(), x.end());
    for (auto& d : abw) w.insert(w.end(), d.begin(), d.end());
    return w;
  }

  // The whole message in a buffer of size bytes (zero beyond it).
  std::vector<u8> build(size_t size = 256) const {
    std::vector<u8> buf(size);
    std::vector<u32> w = head();
    std::vector<u8> bytes(w.size() * 4);
    std::memcpy(bytes.data(), w.data(), bytes.size());
    bytes.insert(bytes.end(), raw.begin(), raw.end());
    while (bytes.size() % 4) bytes.push_back(0);
    for (u32 v : c) {
      u8 b[4];
      std::memcpy(b, &v, 4);
      bytes.insert(bytes.end(), b, b + 4);
    }
    std::memcpy(buf.data(), bytes.data(), std::min(bytes.size(), buf.size()));
    return buf;
  }

  // A CMIF request: padding to 16 bytes from the buffer start, an optional domain
  // header, "SFCI", version, cmd, token, args, then the domain's object ids.
  void cmif(u32 cmd, const std::vector<u8>& args, bool domain = false, u8 dcmd = 1,
            u32 object = 0, std::vector<u32> ids = {}) {
    size_t start = head().size() * 4;
    size_t pad = ((start + 15) & ~size_t(15)) - start;
    raw.assign(pad, 0);
    std::vector<u8> payload(16);
    u32 hdr[4] = {kMagicSfci, 0, cmd, 0};
    std::memcpy(payload.data(), hdr, 16);
    payload.insert(payload.end(), args.begin(), args.end());
    if (domain) {
      u8 dh[16] = {};
      dh[0] = dcmd;
      dh[1] = u8(ids.size());
      u16 ps = u16(payload.size());
      std::memcpy(dh + 2, &ps, 2);
      std::memcpy(dh + 4, &object, 4);
      raw.insert(raw.end(), dh, dh + 16);
    }
    raw.insert(raw.end(), payload.begin(), payload.end());
    for (u32 id : ids) {
      u8 b[4];
      std::memcpy(b, &id, 4);
      raw.insert(raw.end(), b, b + 4);
    }
    // The console counts 16 bytes of padding in the raw size whatever the alignment.
    size_t words = (16 + (domain ? 16 : 0) + payload.size() + 4 * ids.size() + 3) / 4;
    raw.resize(std::max(raw.size(), words * 4));
    raw_words = int(words);
  }
};

inline u32 word(const std::vector<u8>& buf, size_t i) {
  u32 v;
  std::memcpy(&v, buf.data() + 4 * i, 4);
  return v;
}

inline std::vector<u8> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace nx::test
