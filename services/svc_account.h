// The account services "acc:u0" and "acc:u1": the game's one user is the local profile
// selected for this run. Also the launch-parameter storage naming it as preselected user.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "runtime/ipc.h"
#include "runtime/service.h"
#include "runtime/types.h"

namespace nx {

constexpr u32 kResultStorageOutOfRange = 0x3E880;
constexpr u32 kPreselectedUserMagic = 0xC79497CA;
constexpr std::size_t kPreselectedUserSize = 136;
constexpr std::size_t kProfileBaseSize = 56;

// The account command table, shared by "acc:u0" and "acc:u1".
void account(Service& s);
// "IProfile" of the current profile.
void profile(Service& s);
// "IManagerForApplication".
void manager_for_application(Service& s);

// Appends the current profile's 16-byte uid (low word first) to the reply.
void push_uid(IpcCtx& ctx);

// An "IStorage" owning bytes, shared with every "IStorageAccessor" it opens.
std::shared_ptr<Service> make_storage(std::vector<u8> bytes);
// The storage holding the preselected-user record of the current profile.
std::shared_ptr<Service> preselected_user_storage();

// The icon bytes an icon field stands for: a built-in icon, or a valid icon file; empty
// when neither. Read afresh on every call.
std::vector<u8> profile_icon_bytes(const std::string& icon);

// The buffer a command writes its output to: the first receive buffer with an address,
// else the first receive-list entry, else none (address 0: nothing is written).
Buffer output_buffer(const IpcCtx& ctx);

}  // namespace nx
