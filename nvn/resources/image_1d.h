// Whether 1D and 1D-array textures become Vulkan 1D images (NX_1D_IMAGES set).
#pragma once

namespace nx::nvn {

bool vk_1d_images();

}  // namespace nx::nvn
