// A small off-screen recorder: a 16 x 16 RGBA8 colour target with an optional
// D32_SFLOAT_S8_UINT depth target, drawn with dynamic rendering and read back.
#pragma once
#include <array>
#include <vector>

#include <vulkan/vulkan_core.h>

#include "nvn/resources/nvn_pipeline_build.h"
#include "runtime/types.h"

namespace nx::test {

constexpr u32 kSize = 16;

struct Vertex {
  float pos[4];
  float colour[4];
};

// A draw: its pipeline and vertices (stream 0, stride 32); stream 15 is the zero stream.
struct Draw {
  VkPipeline pipeline = VK_NULL_HANDLE;
  std::vector<Vertex> vertices;
  u32 stencil_reference = 0;
  // Set after the bind when culling, depth and stencil are dynamic state.
  nvn::RasterDepthState raster{};
};

class Target {
 public:
  explicit Target(bool depth);
  ~Target();
  // Clears, records the draws in one pass, reads the colour target back.
  void draw(const std::array<float, 4>& clear, float clear_depth, const std::vector<Draw>& draws);
  // RGBA8 texel at (x, y) of the last read-back.
  std::array<u8, 4> pixel(u32 x, u32 y) const;

 private:
  struct Image {
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
  };
  Image make_image(VkFormat format, VkImageUsageFlags usage, VkImageAspectFlags aspect);
  void free_image(Image& image);
  VkBuffer make_buffer(u64 size, VkBufferUsageFlags usage, VkDeviceMemory& memory, void** mapped);

  bool depth_;
  Image colour_, depth_image_;
  VkBuffer readback_ = VK_NULL_HANDLE, vertices_ = VK_NULL_HANDLE, zeros_ = VK_NULL_HANDLE;
  VkDeviceMemory readback_mem_ = VK_NULL_HANDLE, vertices_mem_ = VK_NULL_HANDLE, zeros_mem_ = VK_NULL_HANDLE;
  void* readback_ptr_ = nullptr;
  void* vertices_ptr_ = nullptr;
  VkCommandPool pool_ = VK_NULL_HANDLE;
  std::vector<u8> pixels_;
};

// NDC z for a depth in 0..1 (the guest's clip space is -1..1).
float guest_z(float depth);

}  // namespace nx::test
