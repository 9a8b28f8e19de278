// Whether a texture is a render target that ultrawide rendering widens.
#pragma once

namespace nx::nvn {

class Texture;

// Reads only target, flags, width and height.
bool uw_is_target(const Texture& texture);

}  // namespace nx::nvn
