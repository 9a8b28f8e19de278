// A profile's icon from the dialog's icon text: built-in ones as they are, a picture
// imported into the data folder as a 256 x 256 JPEG.
#pragma once
#include <filesystem>
#include <string>

#include "services/profiles.h"

namespace nx::launcher {

// Puts `icon` ("", "builtin:N" or a picture's path) into u, importing a picture as
// root/user/icons/<32 hex digits of the id>.jpg. False with message set on failure
// (u unchanged).
bool import_profile_icon(const std::filesystem::path& root, const std::string& icon, profiles::User& u,
                         std::string& message);

}  // namespace nx::launcher
