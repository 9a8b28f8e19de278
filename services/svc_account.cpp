// "acc:u0" / "acc:u1": one user, the local profile selected for this run, with its
// profile record and icon; and the launch-parameter storage that preselects it.
#include "services/svc_account.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/os/plat.h"
#include "services/profiles.h"

namespace nx {

namespace {

constexpr std::size_t kNicknameField = 32;

u8* host(u64 guest_address) { return reinterpret_cast<u8*>(guest_address); }

// Zeroes the whole buffer and writes the current uid at its start, when it holds one.
u32 write_uid_list(IpcCtx& ctx) {
  Buffer out = output_buffer(ctx);
  if (out.addr == 0 || out.size < 16) return 0;
  const profiles::User& u = profiles::current();
  std::memset(host(out.addr), 0, out.size);
  std::memcpy(host(out.addr), &u.uid_lo, 8);
  std::memcpy(host(out.addr) + 8, &u.uid_hi, 8);
  return 0;
}

void push_profile_base(IpcCtx& ctx) {
  const profiles::User& u = profiles::current();
  push_uid(ctx);
  ctx.push<u64>(0);
  char nick[kNicknameField] = {};
  std::memcpy(nick, u.nickname.data(), std::min(u.nickname.size(), kNicknameField - 1));
  ctx.push(nick);
}

std::shared_ptr<Service> new_service(const char* name, void (*configure)(Service&)) {
  auto s = std::make_shared<Service>(name);
  if (configure) configure(*s);
  return s;
}

std::vector<u8> read_icon_file(const std::string& path) {
  std::FILE* f = plat::fopen_utf8(path, "rb");
  if (!f) return {};
  std::vector<u8> bytes;
  std::int64_t length = -1;
  if (plat::fseek64(f, 0, SEEK_END) == 0) length = plat::ftell64(f);
  if (length >= 1 && length <= std::int64_t(profiles::kMaxIconBytes) && plat::fseek64(f, 0, SEEK_SET) == 0) {
    bytes.resize(std::size_t(length));
    if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) bytes.clear();
  }
  std::fclose(f);
  if (bytes.empty() || !profiles::valid_icon(bytes)) return {};
  return bytes;
}

void storage_accessor(Service& s, std::shared_ptr<const std::vector<u8>> bytes) {
  s.handlers[0] = [bytes](IpcCtx& ctx) {
    ctx.push<s64>(s64(bytes->size()));
    return 0u;
  };
  s.handlers[11] = [bytes](IpcCtx& ctx) {
    s64 offset = ctx.size >= 8 ? ctx.arg<s64>(0) : 0;
    if (offset < 0 || u64(offset) > bytes->size()) return kResultStorageOutOfRange;
    Buffer out = output_buffer(ctx);
    u64 n = std::min<u64>(bytes->size() - u64(offset), out.size);
    if (out.addr != 0 && n > 0) std::memcpy(host(out.addr), bytes->data() + offset, n);
    return 0u;
  };
}

ServiceRegistrar reg_acc_u0("acc:u0", [] { return new_service("acc:u0", account); });
ServiceRegistrar reg_acc_u1("acc:u1", [] { return new_service("acc:u1", account); });

}  // namespace

Buffer output_buffer(const IpcCtx& ctx) {
  for (const Buffer& b : ctx.b)
    if (b.addr != 0) return b;
  if (!ctx.c.empty()) return ctx.c[0];
  return {};
}

void push_uid(IpcCtx& ctx) {
  const profiles::User& u = profiles::current();
  ctx.push(u.uid_lo);
  ctx.push(u.uid_hi);
}

void account(Service& s) {
  auto ok_u8 = [](u8 v) {
    return [v](IpcCtx& ctx) {
      ctx.push(v);
      return 0u;
    };
  };
  auto nothing = [](IpcCtx&) { return 0u; };
  s.handlers[0] = [](IpcCtx& ctx) {
    ctx.push<u32>(1);
    return 0u;
  };
  s.handlers[1] = [](IpcCtx& ctx) {
    const profiles::User& u = profiles::current();
    // A word the data is too short to hold counts as 0, not as the bytes that arrived.
    auto word = [&](u64 offset) { return ctx.size >= offset + 8 ? ctx.arg<u64>(offset) : u64(0); };
    bool same = word(0) == u.uid_lo && word(8) == u.uid_hi;
    ctx.push<u8>(same ? 1 : 0);
    return 0u;
  };
  s.handlers[2] = write_uid_list;
  s.handlers[3] = write_uid_list;
  s.handlers[4] = [](IpcCtx& ctx) {
    push_uid(ctx);
    return 0u;
  };
  // The uid asked for is not read: every profile the game opens is the current one.
  s.handlers[5] = [](IpcCtx& ctx) {
    ctx.out_objects.push_back(new_service("IProfile", profile));
    return 0u;
  };
  s.handlers[50] = ok_u8(0);
  s.handlers[51] = s.handlers[4];
  s.handlers[100] = nothing;
  s.handlers[101] = [](IpcCtx& ctx) {
    ctx.out_objects.push_back(new_service("IManagerForApplication", manager_for_application));
    return 0u;
  };
  s.handlers[130] = [](IpcCtx& ctx) {
    ctx.out_objects.push_back(new_service("IOpenContext", nullptr));
    return 0u;
  };
  s.handlers[131] = [](IpcCtx& ctx) {
    Buffer out = output_buffer(ctx);
    if (out.addr != 0 && out.size != 0) std::memset(host(out.addr), 0, out.size);
    return 0u;
  };
  s.handlers[140] = nothing;
  s.handlers[141] = write_uid_list;
  s.handlers[150] = ok_u8(0);
  s.handlers[160] = nothing;
}

void profile(Service& s) {
  s.handlers[0] = [](IpcCtx& ctx) {
    Buffer out = output_buffer(ctx);
    if (out.addr != 0) std::memset(host(out.addr), 0, out.size);
    push_profile_base(ctx);
    return 0u;
  };
  s.handlers[1] = [](IpcCtx& ctx) {
    push_profile_base(ctx);
    return 0u;
  };
  s.handlers[10] = [](IpcCtx& ctx) {
    ctx.push<u32>(u32(profile_icon_bytes(profiles::current().icon).size()));
    return 0u;
  };
  s.handlers[11] = [](IpcCtx& ctx) {
    std::vector<u8> icon = profile_icon_bytes(profiles::current().icon);
    Buffer out = output_buffer(ctx);
    u64 n = out.addr != 0 ? std::min<u64>(icon.size(), out.size) : 0;
    if (n) std::memcpy(host(out.addr), icon.data(), n);
    ctx.push<u32>(u32(n));
    return 0u;
  };
}

void manager_for_application(Service& s) {
  s.handlers[0] = [](IpcCtx& ctx) {
    ctx.push<u8>(0);
    return 0u;
  };
  s.handlers[1] = [](IpcCtx& ctx) {
    ctx.push<u64>(0x1234ABCD5678EF90);
    return 0u;
  };
}

std::vector<u8> profile_icon_bytes(const std::string& icon) {
  if (icon.empty()) return {};
  if (icon.size() == 9 && icon.rfind("builtin:", 0) == 0) {
    char c = icon[8];
    if (c < '0' || c > '5') return {};
    return profiles::builtin_icon(c - '0');
  }
  return read_icon_file(icon);
}

std::shared_ptr<Service> make_storage(std::vector<u8> bytes) {
  auto shared = std::make_shared<const std::vector<u8>>(std::move(bytes));
  auto s = std::make_shared<Service>("IStorage");
  s->handlers[0] = [shared](IpcCtx& ctx) {
    auto accessor = std::make_shared<Service>("IStorageAccessor");
    storage_accessor(*accessor, shared);
    ctx.out_objects.push_back(accessor);
    return 0u;
  };
  return s;
}

std::shared_ptr<Service> preselected_user_storage() {
  const profiles::User& u = profiles::current();
  std::vector<u8> record(kPreselectedUserSize, 0);
  const u32 magic = kPreselectedUserMagic, one = 1;
  std::memcpy(&record[0], &magic, 4);
  std::memcpy(&record[4], &one, 4);
  std::memcpy(&record[8], &u.uid_lo, 8);
  std::memcpy(&record[16], &u.uid_hi, 8);
  return make_storage(std::move(record));
}

}  // namespace nx
