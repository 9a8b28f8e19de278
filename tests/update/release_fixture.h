// Test releases: a program folder, a release zip made by python3's zipfile, its file
// list, and its signature made by OpenSSL with a key of the test's own.
#pragma once
#ifndef OPENSSL_SUPPRESS_DEPRECATED
#define OPENSSL_SUPPRESS_DEPRECATED  // the plain EC key calls say what the test does
#endif
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/obj_mac.h>
#include <openssl/sha.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/child.h"

namespace nx::test {

using Tree = std::map<std::string, std::string>;  // path -> content, files only

inline std::string hex_of(const unsigned char* bytes, size_t n) {
  std::string out;
  char b[3];
  for (size_t i = 0; i < n; i++) {
    std::snprintf(b, sizeof b, "%02x", bytes[i]);
    out += b;
  }
  return out;
}

inline std::string sha256_of(const std::string& data) {
  unsigned char d[32];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
  return hex_of(d, 32);
}

// Calls visit(rel, path, is_link) for each regular file and link under root, the update
// folder left out unless with_work, until visit answers false; false then.
template <typename Visit>
inline bool walk_tree(const std::filesystem::path& root, bool with_work, Visit&& visit) {
  namespace fs = std::filesystem;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), root).generic_string();
    if (!with_work && (rel == "update" || rel.rfind("update/", 0) == 0)) {
      it.disable_recursion_pending();
      continue;
    }
    const bool link = it->is_symlink();
    if ((link || it->is_regular_file()) && !visit(rel, it->path(), link)) return false;
  }
  return true;
}

// A link as tree_of holds it.
inline std::string link_entry(const std::filesystem::path& path) {
  return "-> " + std::filesystem::read_symlink(path).string();
}

// "<size> <SHA-256>" of a file, read in pieces.
inline std::string file_digest(const std::filesystem::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return "unreadable";
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  std::vector<unsigned char> piece(1 << 16);
  std::size_t n, size = 0;
  while ((n = std::fread(piece.data(), 1, piece.size(), f)) > 0) {
    SHA256_Update(&ctx, piece.data(), n);
    size += n;
  }
  std::fclose(f);
  unsigned char d[32];
  SHA256_Final(d, &ctx);
  return std::to_string(size) + " " + hex_of(d, 32);
}

// Regular files (and links, as "-> target") under root, the update folder left out.
inline Tree tree_of(const std::filesystem::path& root, bool with_work = false) {
  Tree t;
  walk_tree(root, with_work, [&](const std::string& rel, const std::filesystem::path& path, bool link) {
    t[rel] = link ? link_entry(path) : read_file(path);
    return true;
  });
  return t;
}

// Whether the files under root are exactly `want` (as tree_of would read them), read in
// pieces into one buffer: the kill test compares hundreds of program folders holding
// megabytes, and reading each whole into fresh memory made most of its own time.
inline bool tree_is(const std::filesystem::path& root, const Tree& want) {
  std::vector<char> piece(1 << 16);
  size_t seen = 0;
  const bool same_files =
      walk_tree(root, false, [&](const std::string& rel, const std::filesystem::path& path, bool link) {
        auto w = want.find(rel);
        if (w == want.end()) return false;
        seen++;
        if (link) return w->second == link_entry(path);
        std::error_code ec;
        if (std::filesystem::file_size(path, ec) != w->second.size() || ec) return false;
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) return false;
        size_t at = 0, n;
        bool same = true;
        while (same && (n = std::fread(piece.data(), 1, piece.size(), f)) > 0) {
          same = at + n <= w->second.size() && w->second.compare(at, n, piece.data(), n) == 0;
          at += n;
        }
        std::fclose(f);
        return same && at == w->second.size();
      });
  return same_files && seen == want.size();
}

inline void make_tree(const std::filesystem::path& root, const Tree& t) {
  for (auto& [p, text] : t) {
    std::filesystem::create_directories((root / p).parent_path());
    write_file((root / p).string(), text);
  }
}

// The file list of a set of files, with its version line.
inline std::string manifest_of(const Tree& files, const std::string& version) {
  std::string m = "tessarine-update-manifest 1\nversion " + version + "\n";
  for (auto& [p, text] : files) m += "f " + sha256_of(text) + " " + std::to_string(text.size()) + " " + p + "\n";
  return m;
}

// One zip member: a file with its mode, or a link to `text`.
struct Member {
  std::string name;
  std::string text;
  unsigned mode = 0644;
  bool link = false;
};

// Makes the zip with the system's python3 (a version manager's shim in PATH takes seconds a
// start), members in order; returns its bytes. The same members give the same bytes (a
// fixed date), so a zip made once in this process is handed out again: most of the
// refusal cases and every road test start from the same release.
inline std::string make_zip(const std::string& dir, const std::vector<Member>& members) {
  static std::map<std::string, std::string> made;
  std::string key;
  for (const Member& m : members)
    key += std::to_string(m.name.size()) + ":" + m.name + std::to_string(m.text.size()) + ":" + m.text +
           std::to_string(m.mode) + (m.link ? "l" : "f") + ";";
  if (auto it = made.find(key); it != made.end()) return it->second;
  static const char* kScript =
      "import sys, zipfile, stat\n"
      "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
      "a = sys.argv[2:]\n"
      "for i in range(0, len(a), 4):\n"
      "    kind, name, src, mode = a[i:i+4]\n"
      "    info = zipfile.ZipInfo(name, (2024, 1, 1, 0, 0, 0))\n"
      "    info.create_system = 3\n"
      "    data = open(src, 'rb').read()\n"
      "    if kind == 'l':\n"
      "        info.external_attr = (stat.S_IFLNK | 0o777) << 16\n"
      "    else:\n"
      "        info.external_attr = (stat.S_IFREG | int(mode, 8)) << 16\n"
      "    z.writestr(info, data)\n"
      "z.close()\n";
  // Isolated and without the site module: only the standard library is needed.
  std::vector<std::string> args = {"-I", "-S", "-c", kScript, dir + "/out.zip"};
  for (size_t i = 0; i < members.size(); i++) {
    std::string src = dir + "/m" + std::to_string(i);
    write_file(src, members[i].text);
    char mode[16];
    std::snprintf(mode, sizeof mode, "%o", members[i].mode);
    args.insert(args.end(), {members[i].link ? "l" : "f", members[i].name, src, mode});
  }
  ChildResult r = run_child("/usr/bin/python3", args);
  EXPECT_EQ(r.code, 0) << r.err;
  std::string zip = read_file(dir + "/out.zip");
  if (r.code == 0) made[key] = zip;
  return zip;
}

// A P-256 key pair of the test's own; signs digests as the release's makers would.
class Signer {
 public:
  Signer() : key_(EC_KEY_new_by_curve_name(NID_X9_62_prime256v1)) { EC_KEY_generate_key(key_); }
  ~Signer() { EC_KEY_free(key_); }
  Signer(const Signer&) = delete;
  Signer& operator=(const Signer&) = delete;

  // X then Y, 128 hexadecimal digits.
  std::string public_hex() const {
    unsigned char oct[65];
    EC_POINT_point2oct(EC_KEY_get0_group(key_), EC_KEY_get0_public_key(key_), POINT_CONVERSION_UNCOMPRESSED,
                       oct, sizeof oct, nullptr);
    return hex_of(oct + 1, 64);
  }
  // r then s over the SHA-256 of data, 128 hexadecimal digits.
  std::string sign(const std::string& data) const {
    unsigned char d[32], rs[64];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
    ECDSA_SIG* sig = ECDSA_do_sign(d, 32, key_);
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), rs, 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), rs + 32, 32);
    ECDSA_SIG_free(sig);
    return hex_of(rs, 64);
  }

 private:
  EC_KEY* key_;
};

}  // namespace nx::test
