// The local profile store: up to eight profiles in "profiles.txt" in the data folder's
// "user" folder, each with its own id, nickname, icon and save folder. The launcher edits
// the store; the game sees only the profile selected when it first asks (current()).
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/types.h"

namespace nx::profiles {

struct User {
  u64 uid_lo = 1;                   // first 8 bytes of the id as the game sees it
  u64 uid_hi = 0x4E58485553455231;  // "NXHUSER1"; printed first in text forms
  std::string nickname = "Tovrin";  // UTF-8, 1 to 31 bytes
  std::string icon;                 // "", a JPEG path, or "builtin:0".."builtin:5"
};

struct Database {
  Database();
  std::vector<User> users;  // 1 to 8, ids unique and non-zero
  u64 selected = 0;         // below users.size()
  bool writable = true;     // false: the file on disk is damaged or unreadable; save refuses
};

constexpr int kMaxUsers = 8;
constexpr std::size_t kMaxNickname = 31;
constexpr std::size_t kMaxIconPath = 4096;
constexpr std::size_t kMaxIconBytes = 131072;
constexpr int kIconSide = 256;

Database load(const std::filesystem::path& root);
bool save(const std::filesystem::path& root, const Database& db);
// The profile selected when this process first asked; never refreshed.
const User& current();
User make_user(const Database& db, const std::string& nickname);
std::filesystem::path save_path(const std::filesystem::path& root, const User& user);
bool copy_save(const std::filesystem::path& root, const User& from, const User& to,
               std::filesystem::path& backup, std::string& error);

bool valid_icon(const std::vector<u8>& bytes);
std::vector<u8> builtin_icon(int index);
std::vector<u8> import_icon(const std::filesystem::path& picture);
// JPEG writer output: appends size bytes to the std::vector<u8> given as context.
void append(void* context, void* data, int size);

}  // namespace nx::profiles
