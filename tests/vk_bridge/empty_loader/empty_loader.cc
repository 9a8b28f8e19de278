// A library named like the Vulkan loader that exports no vkGetInstanceProcAddr: the
// no-loader child finds it first on its library path.
extern "C" int nx_not_a_vulkan_loader() { return 0; }
