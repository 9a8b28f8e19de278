// Replacing single guest functions of the main module with host functions: a site is
// taken only after its code was compared word for word with the expected code.
#pragma once
#include "runtime/cpu.h"
#include "runtime/loader.h"
#include "runtime/types.h"

namespace nx::game {

// The site lies in the text (4-aligned, its eight words inside) and holds `words`.
// Offset 0 and all-zero words never match.
bool site_matches(const LoadedModule& m, u64 offset, const u32 (&words)[8]);
// The same for the first `count` words (1 to 8).
bool site_matches(const LoadedModule& m, u64 offset, const u32* words, u32 count);
// Saves the function-table entry of the site in `saved` and puts `replacement` there;
// false (nothing written, the null still saved) when the entry is empty.
bool replace_site(const LoadedModule& m, u64 offset, HostFn replacement, HostFn& saved);

}  // namespace nx::game
