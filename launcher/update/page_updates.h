// The Updates page's rows for one updater state, apart from the frame so tests read them.
#pragma once
#include <string>
#include <vector>

#include "launcher/update/updates.h"

namespace nx::launcher {

struct UpdateRow {
  enum Act { kNone, kCheck, kUpdate, kNotes };
  std::string label, value, description;
  bool disabled = false;
  bool highlight = false;
  Act act = kNone;
};

struct UpdatePage {
  std::vector<UpdateRow> rows;  // after "This version"
  std::string note;             // the page note; "" for none
  bool progress = false;        // states 6 and 7: the phase (or "Restarting...") and a bar
  std::string progress_label;
};

// What the page shows in state st; release.html_url gets a "What's new" row only when
// the updater would fetch from it.
UpdatePage update_page(St st, const std::string& message, const std::string& managed, const uc_release& release,
                       const std::string& phase);

}  // namespace nx::launcher
