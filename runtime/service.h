// IPC services: named tables of command handlers, made by registered factories.
//
// A service file registers one factory per name at static initialisation:
//   static nx::ServiceRegistrar reg("acc:u0", [] {
//     auto s = std::make_shared<nx::Service>("acc:u0");
//     s->handlers[5] = [](nx::IpcCtx& ctx) { ctx.push<u32>(1); return 0u; };
//     return s;
//   });
// A handler reads its arguments from the context's payload (`ctx.arg<T>(offset)`) and
// descriptors, appends outputs with `ctx.push`, adds handles to `out_copy`/`out_move` or
// new service objects to `out_objects`, and returns the result the reply carries.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "runtime/ipc.h"
#include "runtime/types.h"

namespace nx {

using Handler = std::function<u32(IpcCtx&)>;

class Service : public std::enable_shared_from_this<Service> {
 public:
  Service() = default;
  explicit Service(std::string service_name) : name(std::move(service_name)) {}
  virtual ~Service() = default;

  // Runs the handler of ctx.cmd; a command without one is logged and succeeds.
  virtual u32 handle(IpcCtx& ctx);

  std::string name;                // as the guest asked for it, such as "acc:u1"
  std::map<u32, Handler> handlers;  // by command id
};

using ServiceFactory = std::function<std::shared_ptr<Service>()>;

// Stores factory under name; a later registration of the same name wins.
void register_service(const std::string& name, ServiceFactory factory);

struct ServiceRegistrar {
  ServiceRegistrar(const char* name, ServiceFactory factory) {
    register_service(name, std::move(factory));
  }
};

// A new instance of the service registered under name, or an empty stub service
// (every command succeeds without output) when nobody registered it.
std::shared_ptr<Service> make_service(const std::string& name);

// The connect-to-named-port call: "sm:" gives a new service manager session, any other
// name the service itself. Stores the new session's handle; returns 0.
u32 ipc_connect(const char* name, u64* handle_out);

}  // namespace nx
