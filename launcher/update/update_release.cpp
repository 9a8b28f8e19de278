// Picks the release to offer from the release service's list of releases.
#include <cstdlib>
#include <cstring>

#include "launcher/update/update_check.h"

namespace nx::launcher {

namespace {

// Cuts src to cap-1 bytes and always terminates it, so cap must be nonzero.
void copy_cut(char* dst, std::size_t cap, const char* src) {
  std::size_t n = std::strlen(src);
  if (n >= cap) n = cap - 1;
  std::memcpy(dst, src, n);
  dst[n] = 0;
}

bool ends_with(const char* s, const char* tail) {
  std::size_t a = std::strlen(s), b = std::strlen(tail);
  return a >= b && std::memcmp(s + a - b, tail, b) == 0;
}

// A string value into out, anything else skipped.
void string_or_skip(j_cursor* c, char* out, std::size_t cap) {
  j_ws(c);
  if (*c->p == '"')
    j_string(c, out, cap);
  else
    j_skip(c);
}

// Reads "key": and leaves the cursor on the value; false on a syntax error.
bool member_key(j_cursor* c, char key[40]) {
  // Keys longer than 39 bytes are cut and so can never equal the short keys compared by the
  // callers.
  j_string(c, key, 40);
  j_ws(c);
  if (c->error || *c->p != ':') return false;
  c->p++;
  j_ws(c);
  return true;
}

// The asset array of one release; the cursor stands on its "[".
void read_assets(j_cursor* c, const char* suffix, uc_release* rel) {
  // The signature asset's name is suffix plus ".sig". The suffix is cut to 59 bytes so the 64-byte
  // buffer fits both and the terminator.
  char sig_name[64];
  std::size_t sl = std::strlen(suffix);
  if (sl > 59) sl = 59;
  std::memcpy(sig_name, suffix, sl);
  std::memcpy(sig_name + sl, ".sig", 5);

  // Steps over the "[" the caller already checked.
  c->p++;
  j_ws(c);
  if (*c->p == ']') {
    c->p++;
    return;
  }
  for (;;) {
    char name[256] = "", url[1024] = "", digest[80] = "";
    std::uint64_t size = 0;
    j_ws(c);
    // Elements that aren't objects are skipped whole.
    if (*c->p != '{') {
      j_skip(c);
    } else {
      c->p++;
      j_ws(c);
      if (*c->p == '}') {
        c->p++;
      } else {
        for (;;) {
          char key[40];
          if (!member_key(c, key)) {
            c->error = true;
            return;
          }
          if (std::strcmp(key, "name") == 0) {
            string_or_skip(c, name, sizeof name);
          } else if (std::strcmp(key, "browser_download_url") == 0) {
            string_or_skip(c, url, sizeof url);
          } else if (std::strcmp(key, "digest") == 0) {
            string_or_skip(c, digest, sizeof digest);
          } else if (std::strcmp(key, "size") == 0) {
            // strtoull reads any leading digits and j_skip then consumes the whole value. A
            // non-number gives 0, which uc_pick_release rejects.
            size = std::strtoull(c->p, nullptr, 10);
            j_skip(c);
          } else {
            j_skip(c);
          }
          if (c->error) return;
          if (j_more(c, '}')) continue;
          if (c->error) return;
          break;
        }
      }
      // A later matching asset overwrites an earlier one. The digest is kept only as "sha256:"
      // followed by 64 more characters, 71 in all. The sig_name branch only runs for names not
      // ending in suffix.
      if (ends_with(name, suffix)) {
        copy_cut(rel->asset_name, sizeof rel->asset_name, name);
        copy_cut(rel->asset_url, sizeof rel->asset_url, url);
        rel->size = size;
        rel->sha256_hex[0] = 0;
        if (std::strncmp(digest, "sha256:", 7) == 0 && std::strlen(digest) == 71)
          copy_cut(rel->sha256_hex, sizeof rel->sha256_hex, digest + 7);
      } else if (ends_with(name, sig_name)) {
        copy_cut(rel->sig_url, sizeof rel->sig_url, url);
      }
    }
    if (c->error) return;
    // false also comes back on a syntax error, which the caller catches through c.error.
    if (!j_more(c, ']')) return;
  }
}

}  // namespace

// Returns 0 with out set to the highest qualifying release, 1 when none qualifies, and 2 when the
// text isn't an array of objects. skipped counts only releases dropped for lacking a digest or,
// when signature is nonzero, a signature URL.
int uc_pick_release(const char* json, const char* current, const char* suffix, int signature,
                    uc_release* out, int* skipped) {
  bool current_parses = ver_parse(current, nullptr);
  // A current version containing '-' is taken as a prerelease, which lets prerelease tags be
  // offered too.
  bool current_pre = current_parses && std::strchr(current, '-');
  j_cursor c{json, 0, false};
  j_ws(&c);
  if (*c.p != '[') return 2;
  c.p++;
  j_ws(&c);
  int passed_over = 0;
  bool chosen = false;
  uc_release best{};  // out is written only when the whole list reads
  // An empty array is a complete list with nothing to offer, so skipped is 0.
  if (*c.p == ']') {
    if (skipped) *skipped = 0;
    return 1;
  }
  for (;;) {
    uc_release rel;
    std::memset(&rel, 0, sizeof rel);
    bool draft = false;
    j_ws(&c);
    if (*c.p != '{') return 2;
    c.p++;
    j_ws(&c);
    if (*c.p == '}') {
      c.p++;
    } else {
      for (;;) {
        char key[40];
        if (!member_key(&c, key)) return 2;
        if (std::strcmp(key, "tag_name") == 0) {
          string_or_skip(&c, rel.tag_name, sizeof rel.tag_name);
        } else if (std::strcmp(key, "html_url") == 0) {
          string_or_skip(&c, rel.html_url, sizeof rel.html_url);
        } else if (std::strcmp(key, "draft") == 0) {
          // Only the bare literal true counts; a string such as "true" leaves draft false.
          draft = std::strncmp(c.p, "true", 4) == 0;
          j_skip(&c);
        } else if (std::strcmp(key, "assets") == 0) {
          if (*c.p == '[')
            read_assets(&c, suffix, &rel);
          else
            j_skip(&c);
        } else {
          j_skip(&c);
        }
        j_ws(&c);
        if (*c.p == ',') {
          if (c.error) return 2;
          c.p++;
          continue;
        }
        if (*c.p == '}') {
          c.p++;
          break;
        }
        return 2;
      }
    }
    if (c.error) return 2;

    const char* tag = rel.tag_name;
    // If current doesn't parse, every valid tag counts as newer.
    bool newer = current_parses ? uc_version_cmp(tag, current) > 0 : true;
    // These first three cases drop a release without counting it. They cover drafts, unparsable or
    // not-newer tags, prereleases while current is not one, and releases with no asset URL or a
    // zero size.
    if (draft || !ver_parse(tag, nullptr) || !newer) {
    } else if (!current_pre && std::strchr(tag, '-')) {
    } else if (!rel.asset_url[0] || rel.size == 0) {
    } else if (!rel.sha256_hex[0] || (signature && !rel.sig_url[0])) {
      passed_over++;
    } else {
      // A leading v or V is dropped for the stored version, so "v1.4.0" becomes "1.4.0". The newer
      // test above compared the full tag.
      const char* version = (tag[0] == 'v' || tag[0] == 'V') ? tag + 1 : tag;
      // The highest version wins whatever the list order, and a tie keeps the earlier release.
      if (!chosen || uc_version_cmp(version, best.version) > 0) {
        best = rel;
        copy_cut(best.version, sizeof best.version, version);
        chosen = true;
      }
    }

    j_ws(&c);
    if (*c.p == ',') {
      c.p++;
      continue;
    }
    if (*c.p == ']') break;
    return 2;
  }
  if (skipped) *skipped = passed_over;
  // out is left untouched unless a release was chosen.
  if (chosen) *out = best;
  return chosen ? 0 : 1;
}

}  // namespace nx::launcher
