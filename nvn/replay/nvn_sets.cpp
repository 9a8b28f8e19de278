#include "nvn/replay/nvn_sets.h"

namespace nx::nvn::replay {

// No set is built from the replay state yet, so there is nothing to forget or report.
void sets_begin_submit() {}
std::vector<WriteBack> separate_write_backs() { return {}; }
void sets_log() {}

}  // namespace nx::nvn::replay
