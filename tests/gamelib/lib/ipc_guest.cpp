// A guest that talks to system services the console's way: connect to the service
// manager, get services, convert a session to a domain and send commands, all written
// word by word into its thread's IPC buffer and sent with supervisor calls.
#include <cstring>

#include "tests/gamelib/lib/guest.h"

using guest::kMain;

GUEST_DATA(kMain, "ipc_sm_port", std::string("sm:\0", 4), true);

namespace {

using guest::u32;
using guest::u64;

constexpr u32 kSfci = 0x49434653;

struct Ipc {
  nx::CPU& cpu;
  u32* buf() { return reinterpret_cast<u32*>(cpu.tpidrro); }

  // A CMIF request of the given type with up to 4 argument words (raw size: 16 bytes of
  // padding, the 16-byte header and the arguments).
  void cmif(u32 type, u32 cmd, const u32* args, u32 nargs) {
    u32* w = buf();
    std::memset(w, 0, 0x100);
    w[0] = type;
    w[1] = 8 + nargs;
    w[4] = kSfci;
    w[6] = cmd;
    for (u32 i = 0; i < nargs; i++) w[8 + i] = args[i];
  }
  // The same on a domain: the domain header (send, object) before the CMIF header.
  void domain(u32 object, u32 cmd, const u32* args, u32 nargs) {
    u32* w = buf();
    std::memset(w, 0, 0x100);
    w[0] = 4;
    w[1] = 12 + nargs;
    w[4] = 1 | ((16 + 4 * nargs) << 16);
    w[5] = object;
    w[8] = kSfci;
    w[10] = cmd;
    for (u32 i = 0; i < nargs; i++) w[12 + i] = args[i];
  }
  u32 send(u32 handle) {
    cpu.x[0] = handle;
    guest::svc(cpu, 0x21);
    return u32(cpu.x[0]);
  }
  // Get-service: the name in two words, the session handle from the reply's move handle.
  u32 get_service(u32 sm, const char* name, u32* handle) {
    u32 words[2] = {};
    std::memcpy(words, name, std::strlen(name) < 8 ? std::strlen(name) : 8);
    cmif(4, 1, words, 2);
    if (u32 r = send(sm)) return r;
    *handle = buf()[3];
    return buf()[6];  // the reply's result after one move handle
  }
  u32 close(u32 handle) {
    std::memset(buf(), 0, 0x100);
    buf()[0] = 2;
    return send(handle);
  }
};

}  // namespace

// x0: where to write the results (u32 each):
//   [0] connect result, [1] register-client result, [2] get-service of the stub,
//   [3] the stub's command 5 result, [4] get-service of "test:e2e", [5] its command 1
//   answer on the plain session, [6] the domain object id from converting the session,
//   [7] the domain command's result, [8] its answer, [9] the closes' results or-ed.
GUEST_FUNCTION(kMain, "ipc_talk_to_services", ipc_talk_to_services) {
  u32* out = reinterpret_cast<u32*>(cpu.x[0]);
  Ipc ipc{cpu};
  cpu.x[1] = guest::address_of(kMain, "ipc_sm_port");
  guest::svc(cpu, 0x1F);
  out[0] = u32(cpu.x[0]);
  u32 sm = u32(cpu.x[1]);

  ipc.cmif(4, 0, nullptr, 0);
  out[1] = ipc.send(sm) | ipc.buf()[6];

  u32 stub = 0, svc = 0;
  out[2] = ipc.get_service(sm, "zz:stub", &stub);
  ipc.cmif(4, 5, nullptr, 0);
  out[3] = ipc.send(stub) | ipc.buf()[6];

  out[4] = ipc.get_service(sm, "test:e2e", &svc);
  u32 arg = 41;
  ipc.cmif(4, 1, &arg, 1);
  ipc.send(svc);
  out[5] = ipc.buf()[8];

  ipc.cmif(5, 0, nullptr, 0);  // convert to domain
  ipc.send(svc);
  out[6] = ipc.buf()[8];
  arg = 99;
  ipc.domain(out[6], 1, &arg, 1);
  out[7] = ipc.send(svc) | ipc.buf()[10];
  out[8] = ipc.buf()[12];

  out[9] = ipc.close(svc) | ipc.close(stub) | ipc.close(sm);
}
