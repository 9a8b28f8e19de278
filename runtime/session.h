// IPC sessions and their domains.
#pragma once
#include <map>
#include <memory>

#include "runtime/kernel.h"
#include "runtime/service.h"

namespace nx {

// The objects of a domain; clones of a session share one.
struct DomainState {
  std::map<u32, std::shared_ptr<Service>> objects;
  u32 next_id = 1;  // ids are never reused
};

struct KSession : KObject {
  std::shared_ptr<Service> service;
  bool domain = false;  // one-way: set by convert-to-domain
  std::shared_ptr<DomainState> domain_state = std::make_shared<DomainState>();
};

}  // namespace nx
