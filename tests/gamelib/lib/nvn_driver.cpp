// The sdk module's small NVN driver: its bootstrap loader answers the driver's own
// functions by name; builders, views and state objects are guest memory laid out here,
// with setters and the getters the runtime asks. Vertex attribute states are 4 bytes
// and vertex stream states 8, so arrays of them have those strides.
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/gamelib/lib/guest.h"

using guest::kSdk;
using guest::u32;
using guest::u64;

// Counts loader calls; a non-zero pointer in the switch makes the loader first look that
// name up through the host, as a driver that asks the runtime may.
GUEST_DATA(kSdk, "driver_loader_calls", std::string(8, '\0'), false);
GUEST_DATA(kSdk, "driver_host_first", std::string(8, '\0'), false);
GUEST_IMPORT(kSdk, "nvnDeviceGetProcAddress");

namespace {

template <class T>
T& obj(u64 address) {
  return *reinterpret_cast<T*>(address);
}
u64& word(const char* name) { return *reinterpret_cast<u64*>(guest::address_of(kSdk, name)); }
void put(u64 address, u32 value) {
  if (address) std::memcpy(reinterpret_cast<void*>(address), &value, 4);
}
void put_f(u64 address, float value) {
  if (address) std::memcpy(reinterpret_cast<void*>(address), &value, 4);
}

struct TextureBuilder {
  u32 flags, target, format, width, height, depth, levels, samples;
  u64 stride;
};
struct TextureView {
  u32 base_level, level_count, base_layer, layer_count, format;
  u32 swizzle[4];
};
struct SamplerBuilder {
  u32 min_filter, mag_filter, wrap[3];
  float min_lod, max_lod, anisotropy;
  float lod_bias;
  u32 compare_mode, compare_func, reduction;
  float border[4];
};
struct BlendState {
  u32 target, func[4], equation[2];
};
struct ColorState {
  u32 blend_enable, alpha_test, logic_op;
};
struct VertexAttribState {  // 4 bytes
  nx::u8 format, stream;
  nx::u16 offset;
};
static_assert(sizeof(VertexAttribState) == 4);
struct VertexStreamState {  // 8 bytes
  u32 stride, divisor;
};
static_assert(sizeof(VertexStreamState) == 8);
struct PolygonState {
  u32 cull, front, mode, offsets;
};
struct DepthStencilState {
  u32 depth_test, depth_write, depth_func, stencil_test;
  u32 stencil_func[2], stencil_op[2][3];  // by face: front, back
};
struct MultisampleState {
  u32 alpha_to_coverage;
};
struct ChannelMaskState {
  nx::u8 mask[8];
};

thread_local bool t_nested = false;

}  // namespace

GUEST_FUNCTION(kSdk, "nvnBootstrapLoader", driver_bootstrap_loader) {
  std::string name(reinterpret_cast<const char*>(cpu.x[0]));
  ++word("driver_loader_calls");
  if (u64 first = word("driver_host_first"); first && !t_nested) {
    t_nested = true;
    guest::call_import(cpu, kSdk, "nvnDeviceGetProcAddress", 0, first);
    t_nested = false;
  }
  bool own = name.size() > 3 && name.compare(0, 3, "nvn") == 0 && name != "nvnBootstrapLoader";
  // An older driver without the alpha-to-coverage getter.
  if (name == "nvnMultisampleStateGetAlphaToCoverageEnable" && std::getenv("NX_TEST_DRIVER_NO_COVERAGE")) own = false;
  cpu.x[0] = own ? guest::address_of(kSdk, name.c_str()) : 0;
}

#define DRIVER(symbol) GUEST_FUNCTION(kSdk, symbol, GUEST_CAT(driver_fn_, __LINE__))
#define SETTER(symbol, Type, field) \
  DRIVER(symbol) { obj<Type>(cpu.x[0]).field = decltype(obj<Type>(0).field)(cpu.x[1]); }
#define GETTER(symbol, Type, field) \
  DRIVER(symbol) { cpu.x[0] = obj<Type>(cpu.x[0]).field; }

// Texture builders.
DRIVER("nvnTextureBuilderSetDefaults") {
  obj<TextureBuilder>(cpu.x[0]) = TextureBuilder{0, 1, 0, 0, 0, 1, 1, 0, 0};
}
SETTER("nvnTextureBuilderSetFlags", TextureBuilder, flags)
SETTER("nvnTextureBuilderSetTarget", TextureBuilder, target)
SETTER("nvnTextureBuilderSetFormat", TextureBuilder, format)
SETTER("nvnTextureBuilderSetWidth", TextureBuilder, width)
SETTER("nvnTextureBuilderSetHeight", TextureBuilder, height)
SETTER("nvnTextureBuilderSetDepth", TextureBuilder, depth)
SETTER("nvnTextureBuilderSetSize1D", TextureBuilder, width)
SETTER("nvnTextureBuilderSetLevels", TextureBuilder, levels)
SETTER("nvnTextureBuilderSetSamples", TextureBuilder, samples)
SETTER("nvnTextureBuilderSetStride", TextureBuilder, stride)
DRIVER("nvnTextureBuilderSetSize2D") {
  obj<TextureBuilder>(cpu.x[0]).width = u32(cpu.x[1]);
  obj<TextureBuilder>(cpu.x[0]).height = u32(cpu.x[2]);
}
DRIVER("nvnTextureBuilderSetSize3D") {
  obj<TextureBuilder>(cpu.x[0]).width = u32(cpu.x[1]);
  obj<TextureBuilder>(cpu.x[0]).height = u32(cpu.x[2]);
  obj<TextureBuilder>(cpu.x[0]).depth = u32(cpu.x[3]);
}
GETTER("nvnTextureBuilderGetFlags", TextureBuilder, flags)
GETTER("nvnTextureBuilderGetTarget", TextureBuilder, target)
GETTER("nvnTextureBuilderGetFormat", TextureBuilder, format)
GETTER("nvnTextureBuilderGetWidth", TextureBuilder, width)
GETTER("nvnTextureBuilderGetHeight", TextureBuilder, height)
GETTER("nvnTextureBuilderGetDepth", TextureBuilder, depth)
GETTER("nvnTextureBuilderGetLevels", TextureBuilder, levels)
GETTER("nvnTextureBuilderGetSamples", TextureBuilder, samples)
GETTER("nvnTextureBuilderGetStride", TextureBuilder, stride)

// Texture views.
DRIVER("nvnTextureViewSetDefaults") { obj<TextureView>(cpu.x[0]) = TextureView{}; }
DRIVER("nvnTextureViewSetLevels") {
  obj<TextureView>(cpu.x[0]).base_level = u32(cpu.x[1]);
  obj<TextureView>(cpu.x[0]).level_count = u32(cpu.x[2]);
}
DRIVER("nvnTextureViewGetLevels") {
  put(cpu.x[1], obj<TextureView>(cpu.x[0]).base_level);
  put(cpu.x[2], obj<TextureView>(cpu.x[0]).level_count);
  cpu.x[0] = 1;
}
DRIVER("nvnTextureViewSetLayers") {
  obj<TextureView>(cpu.x[0]).base_layer = u32(cpu.x[1]);
  obj<TextureView>(cpu.x[0]).layer_count = u32(cpu.x[2]);
}
DRIVER("nvnTextureViewGetLayers") {
  put(cpu.x[1], obj<TextureView>(cpu.x[0]).base_layer);
  put(cpu.x[2], obj<TextureView>(cpu.x[0]).layer_count);
  cpu.x[0] = 1;
}
SETTER("nvnTextureViewSetFormat", TextureView, format)
DRIVER("nvnTextureViewGetFormat") {
  put(cpu.x[1], obj<TextureView>(cpu.x[0]).format);
  cpu.x[0] = obj<TextureView>(cpu.x[0]).format != 0;
}
DRIVER("nvnTextureViewSetSwizzle") {
  for (int i = 0; i < 4; ++i) obj<TextureView>(cpu.x[0]).swizzle[i] = u32(cpu.x[1 + i]);
}
DRIVER("nvnTextureViewGetSwizzle") {
  for (int i = 0; i < 4; ++i) put(cpu.x[1 + i], obj<TextureView>(cpu.x[0]).swizzle[i]);
  cpu.x[0] = 1;
}

// Sampler builders.
DRIVER("nvnSamplerBuilderSetDefaults") {
  obj<SamplerBuilder>(cpu.x[0]) = SamplerBuilder{0, 0, {0, 0, 0}, 0.0f, 1000.0f, 1.0f, 0.0f, 0, 0, 0, {0, 0, 0, 0}};
}
DRIVER("nvnSamplerBuilderSetMinMagFilter") {
  obj<SamplerBuilder>(cpu.x[0]).min_filter = u32(cpu.x[1]);
  obj<SamplerBuilder>(cpu.x[0]).mag_filter = u32(cpu.x[2]);
}
DRIVER("nvnSamplerBuilderGetMinMagFilter") {
  put(cpu.x[1], obj<SamplerBuilder>(cpu.x[0]).min_filter);
  put(cpu.x[2], obj<SamplerBuilder>(cpu.x[0]).mag_filter);
}
DRIVER("nvnSamplerBuilderSetWrapMode") {
  for (int i = 0; i < 3; ++i) obj<SamplerBuilder>(cpu.x[0]).wrap[i] = u32(cpu.x[1 + i]);
}
DRIVER("nvnSamplerBuilderGetWrapMode") {
  for (int i = 0; i < 3; ++i) put(cpu.x[1 + i], obj<SamplerBuilder>(cpu.x[0]).wrap[i]);
}
DRIVER("nvnSamplerBuilderSetLodClamp") {
  obj<SamplerBuilder>(cpu.x[0]).min_lod = guest::float_arg(cpu, 0);
  obj<SamplerBuilder>(cpu.x[0]).max_lod = guest::float_arg(cpu, 1);
}
DRIVER("nvnSamplerBuilderGetLodClamp") {
  put_f(cpu.x[1], obj<SamplerBuilder>(cpu.x[0]).min_lod);
  put_f(cpu.x[2], obj<SamplerBuilder>(cpu.x[0]).max_lod);
}
DRIVER("nvnSamplerBuilderSetMaxAnisotropy") { obj<SamplerBuilder>(cpu.x[0]).anisotropy = guest::float_arg(cpu, 0); }
DRIVER("nvnSamplerBuilderGetMaxAnisotropy") {
  guest::set_float_result(cpu, obj<SamplerBuilder>(cpu.x[0]).anisotropy);
}
DRIVER("nvnSamplerBuilderSetLodBias") { obj<SamplerBuilder>(cpu.x[0]).lod_bias = guest::float_arg(cpu, 0); }
DRIVER("nvnSamplerBuilderGetLodBias") { guest::set_float_result(cpu, obj<SamplerBuilder>(cpu.x[0]).lod_bias); }
DRIVER("nvnSamplerBuilderSetCompare") {
  obj<SamplerBuilder>(cpu.x[0]).compare_mode = u32(cpu.x[1]);
  obj<SamplerBuilder>(cpu.x[0]).compare_func = u32(cpu.x[2]);
}
DRIVER("nvnSamplerBuilderGetCompare") {
  put(cpu.x[1], obj<SamplerBuilder>(cpu.x[0]).compare_mode);
  put(cpu.x[2], obj<SamplerBuilder>(cpu.x[0]).compare_func);
}
SETTER("nvnSamplerBuilderSetReductionFilter", SamplerBuilder, reduction)
GETTER("nvnSamplerBuilderGetReductionFilter", SamplerBuilder, reduction)
DRIVER("nvnSamplerBuilderGetBorderColor") {
  std::memcpy(reinterpret_cast<void*>(cpu.x[1]), obj<SamplerBuilder>(cpu.x[0]).border, 16);
}

// Blend and colour states.
DRIVER("nvnBlendStateSetDefaults") { obj<BlendState>(cpu.x[0]) = BlendState{0, {2, 1, 2, 1}, {1, 1}}; }
SETTER("nvnBlendStateSetBlendTarget", BlendState, target)
GETTER("nvnBlendStateGetBlendTarget", BlendState, target)
DRIVER("nvnBlendStateSetBlendFunc") {
  for (int i = 0; i < 4; ++i) obj<BlendState>(cpu.x[0]).func[i] = u32(cpu.x[1 + i]);
}
DRIVER("nvnBlendStateGetBlendFunc") {
  for (int i = 0; i < 4; ++i) put(cpu.x[1 + i], obj<BlendState>(cpu.x[0]).func[i]);
}
DRIVER("nvnBlendStateSetBlendEquation") {
  for (int i = 0; i < 2; ++i) obj<BlendState>(cpu.x[0]).equation[i] = u32(cpu.x[1 + i]);
}
DRIVER("nvnBlendStateGetBlendEquation") {
  for (int i = 0; i < 2; ++i) put(cpu.x[1 + i], obj<BlendState>(cpu.x[0]).equation[i]);
}
DRIVER("nvnColorStateSetDefaults") { obj<ColorState>(cpu.x[0]) = ColorState{0, 8, 4}; }
DRIVER("nvnColorStateSetBlendEnable") {
  u32& bits = obj<ColorState>(cpu.x[0]).blend_enable;
  u32 bit = 1u << (cpu.x[1] & 7);
  bits = cpu.x[2] & 1 ? bits | bit : bits & ~bit;
}
DRIVER("nvnColorStateGetBlendEnable") { cpu.x[0] = obj<ColorState>(cpu.x[0]).blend_enable >> (cpu.x[1] & 7) & 1; }
SETTER("nvnColorStateSetAlphaTest", ColorState, alpha_test)
GETTER("nvnColorStateGetAlphaTest", ColorState, alpha_test)
SETTER("nvnColorStateSetLogicOp", ColorState, logic_op)
GETTER("nvnColorStateGetLogicOp", ColorState, logic_op)

// Vertex attribute and stream states.
DRIVER("nvnVertexAttribStateSetDefaults") { obj<VertexAttribState>(cpu.x[0]) = VertexAttribState{}; }
DRIVER("nvnVertexAttribStateSetFormat") {
  obj<VertexAttribState>(cpu.x[0]).format = nx::u8(cpu.x[1]);
  obj<VertexAttribState>(cpu.x[0]).offset = nx::u16(cpu.x[2]);
}
DRIVER("nvnVertexAttribStateGetFormat") {
  put(cpu.x[1], obj<VertexAttribState>(cpu.x[0]).format);
  put(cpu.x[2], obj<VertexAttribState>(cpu.x[0]).offset);
}
SETTER("nvnVertexAttribStateSetStreamIndex", VertexAttribState, stream)
GETTER("nvnVertexAttribStateGetStreamIndex", VertexAttribState, stream)
DRIVER("nvnVertexStreamStateSetDefaults") { obj<VertexStreamState>(cpu.x[0]) = VertexStreamState{}; }
SETTER("nvnVertexStreamStateSetStride", VertexStreamState, stride)
GETTER("nvnVertexStreamStateGetStride", VertexStreamState, stride)
SETTER("nvnVertexStreamStateSetDivisor", VertexStreamState, divisor)
GETTER("nvnVertexStreamStateGetDivisor", VertexStreamState, divisor)

// Polygon, depth-stencil and channel-mask states.
DRIVER("nvnPolygonStateSetDefaults") { obj<PolygonState>(cpu.x[0]) = PolygonState{0, 0, 2, 0}; }
SETTER("nvnPolygonStateSetCullFace", PolygonState, cull)
GETTER("nvnPolygonStateGetCullFace", PolygonState, cull)
SETTER("nvnPolygonStateSetFrontFace", PolygonState, front)
GETTER("nvnPolygonStateGetFrontFace", PolygonState, front)
SETTER("nvnPolygonStateSetPolygonMode", PolygonState, mode)
GETTER("nvnPolygonStateGetPolygonMode", PolygonState, mode)
SETTER("nvnPolygonStateSetPolygonOffsetEnables", PolygonState, offsets)
GETTER("nvnPolygonStateGetPolygonOffsetEnables", PolygonState, offsets)
DRIVER("nvnDepthStencilStateSetDefaults") { obj<DepthStencilState>(cpu.x[0]) = DepthStencilState{0, 0, 2, 0}; }
SETTER("nvnDepthStencilStateSetDepthTestEnable", DepthStencilState, depth_test)
GETTER("nvnDepthStencilStateGetDepthTestEnable", DepthStencilState, depth_test)
SETTER("nvnDepthStencilStateSetDepthWriteEnable", DepthStencilState, depth_write)
GETTER("nvnDepthStencilStateGetDepthWriteEnable", DepthStencilState, depth_write)
SETTER("nvnDepthStencilStateSetDepthFunc", DepthStencilState, depth_func)
GETTER("nvnDepthStencilStateGetDepthFunc", DepthStencilState, depth_func)
SETTER("nvnDepthStencilStateSetStencilTestEnable", DepthStencilState, stencil_test)
GETTER("nvnDepthStencilStateGetStencilTestEnable", DepthStencilState, stencil_test)
DRIVER("nvnDepthStencilStateSetStencilFunc") {
  if (u32 face = u32(cpu.x[1]); face & 1) obj<DepthStencilState>(cpu.x[0]).stencil_func[0] = u32(cpu.x[2]);
  if (u32 face = u32(cpu.x[1]); face & 2) obj<DepthStencilState>(cpu.x[0]).stencil_func[1] = u32(cpu.x[2]);
}
DRIVER("nvnDepthStencilStateGetStencilFunc") {
  cpu.x[0] = obj<DepthStencilState>(cpu.x[0]).stencil_func[(cpu.x[1] & 2) ? 1 : 0];
}
DRIVER("nvnDepthStencilStateSetStencilOp") {
  for (int f = 0; f < 2; ++f)
    if (cpu.x[1] & (1u << f))
      for (int i = 0; i < 3; ++i) obj<DepthStencilState>(cpu.x[0]).stencil_op[f][i] = u32(cpu.x[2 + i]);
}
DRIVER("nvnDepthStencilStateGetStencilOp") {
  int f = (cpu.x[1] & 2) ? 1 : 0;
  for (int i = 0; i < 3; ++i) put(cpu.x[2 + i], obj<DepthStencilState>(cpu.x[0]).stencil_op[f][i]);
}
DRIVER("nvnMultisampleStateSetDefaults") { obj<MultisampleState>(cpu.x[0]) = MultisampleState{}; }
DRIVER("nvnMultisampleStateSetAlphaToCoverageEnable") {
  obj<MultisampleState>(cpu.x[0]).alpha_to_coverage = u32(cpu.x[1]);
}
DRIVER("nvnMultisampleStateGetAlphaToCoverageEnable") {
  cpu.x[0] = obj<MultisampleState>(cpu.x[0]).alpha_to_coverage;
}
DRIVER("nvnChannelMaskStateSetDefaults") { std::memset(&obj<ChannelMaskState>(cpu.x[0]), 0xF, 8); }
DRIVER("nvnChannelMaskStateSetChannelMask") {
  obj<ChannelMaskState>(cpu.x[0]).mask[cpu.x[1] & 7] =
      nx::u8((cpu.x[2] & 1) | (cpu.x[3] & 1) << 1 | (cpu.x[4] & 1) << 2 | (cpu.x[5] & 1) << 3);
}
DRIVER("nvnChannelMaskStateGetChannelMask") {
  nx::u8 m = obj<ChannelMaskState>(cpu.x[0]).mask[cpu.x[1] & 7];
  for (int i = 0; i < 4; ++i) put(cpu.x[2 + i], m >> i & 1);
}
