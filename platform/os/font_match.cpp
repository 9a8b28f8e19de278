/*
 * Asks fontconfig for the best installed face for a family name and returns its file path. Each
 * public call loads a configuration, runs match with it and destroys it.
 */
#include "platform/os/font_match.h"

#include <fontconfig/fontconfig.h>

namespace nx::plat {

namespace {

std::string match(FcConfig* config, const char* family, int weight) {
  std::string path;
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family));
  // fontconfig has its own weight scale, so an OpenType weight such as 700 is converted first.
  if (weight > 0) FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight));
  // Both substitution steps fill in properties the name left unset, which must happen before
  // FcFontMatch compares faces.
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  if (FcPattern* found = FcFontMatch(config, pattern, &result)) {
    FcChar8* file = nullptr;
    // The string belongs to found, so it is copied into path before found is destroyed.
    if (FcPatternGetString(found, FC_FILE, 0, &file) == FcResultMatch) path = reinterpret_cast<char*>(file);
    FcPatternDestroy(found);
  }
  FcPatternDestroy(pattern);
  return path;
}

}  // namespace

std::string matched_font_file(const char* family, int weight) {
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return {};
  std::string path = match(config, family, weight);
  FcConfigDestroy(config);
  return path;
}

std::vector<std::string> matched_font_files(std::span<const char* const> families) {
  std::vector<std::string> paths(families.size());
  // An empty list skips the costly load; a failed load still returns one empty path per family.
  FcConfig* config = families.empty() ? nullptr : FcInitLoadConfigAndFonts();
  if (!config) return paths;
  for (std::size_t i = 0; i < families.size(); ++i) paths[i] = match(config, families[i], 0);
  FcConfigDestroy(config);
  return paths;
}

}  // namespace nx::plat
