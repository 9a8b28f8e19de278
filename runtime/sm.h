// The service manager "sm:": hands out services by name.
#pragma once
#include "runtime/service.h"

namespace nx {

// Made anew for every connection to "sm:". Command 0 (register client) does nothing;
// command 1 (get service) returns make_service(name) as an out object.
class SmService : public Service {
 public:
  SmService();
};

}  // namespace nx
