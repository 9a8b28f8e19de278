#include <gtest/gtest.h>

#include "nvn/resources/shader_resources.h"
#include "tests/spirv/spirv_test_util.h"

namespace nx::nvn {
namespace {

TEST(ResourceRecords, ResultsTable) {
  std::unordered_map<std::string, std::string> m;
  EXPECT_EQ(parse_results_tsv("key\tresources\r\n0123456789abcdef\tcb0=s0b1\r\n"
                              "fedcba9876543210\tsb[c0+0x84]=s2b0\r\n",
                              m),
            2u);
  EXPECT_EQ(m["0123456789abcdef"], "cb0=s0b1");
  EXPECT_EQ(m["fedcba9876543210"], "sb[c0+0x84]=s2b0");

  // The last "resources" column counts; short and keyless lines are skipped; a repeated
  // key keeps its last text; a last line without "\n" still counts.
  m.clear();
  EXPECT_EQ(parse_results_tsv("key\tresources\tstatus\tresources\n"
                              "aaaa\tx\tok\tcb1=s0b2\n"
                              "\tx\tok\tcb3=s0b3\n"
                              "bbbb\tx\tok\n"
                              "aaaa\t\t\tcb4=s0b4\r",
                              m),
            2u);
  EXPECT_EQ(m.size(), 1u);
  EXPECT_EQ(m["aaaa"], "cb4=s0b4");

  m.clear();
  EXPECT_EQ(parse_results_tsv("key\tresource\naaaa\tcb0=s0b1\n", m), 0u);
  EXPECT_EQ(parse_results_tsv("", m), 0u);
  EXPECT_TRUE(m.empty());
}

TEST(ResourceRecords, Grammar) {
  std::vector<HarnessResource> r;
  ASSERT_TRUE(parse_harness_resources("cb0=s0b1  sb[c0+0x84]=s2b0", r));
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].kind, kResConstantBuffer);
  EXPECT_EQ(r[0].index, 0);
  EXPECT_EQ(r[0].set, 0);
  EXPECT_EQ(r[0].binding, 1);
  EXPECT_EQ(r[1].kind, kResStorageBuffer);
  EXPECT_EQ(r[1].index, 0);
  EXPECT_EQ(r[1].offset, 0x84);
  EXPECT_EQ(r[1].set, 2);
  EXPECT_EQ(r[1].binding, 0);

  ASSERT_TRUE(parse_harness_resources("texTexture2D|Array[c-1:8x4]=s0b3 img[c2:74]=s1b12", r));
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].kind, kResTexture);
  EXPECT_EQ(r[0].type_text, "Texture2D|Array");
  EXPECT_EQ(r[0].index, -1);
  EXPECT_EQ(r[0].offset, 8);
  EXPECT_EQ(r[0].count, 4);
  EXPECT_EQ(r[1].kind, kResImage);
  EXPECT_EQ(r[1].type_text, "");
  EXPECT_EQ(r[1].offset, 74);
  EXPECT_EQ(r[1].count, 1);
  EXPECT_EQ(r[1].binding, 12);

  EXPECT_TRUE(parse_harness_resources("", r));
  EXPECT_TRUE(r.empty());
  EXPECT_TRUE(parse_harness_resources("   ", r));

  const char* bad[] = {
      "tex[c2:]=s0b1", "cb=s0b1", "cb1=s0b", "cb1=0b1", "cb1=", "cb1", "c=s0b1", "cbx=s0b1",
      "sb[c0+0x]=s0b1", "sb[c+0x4]=s0b1", "sb[c0-0x4]=s0b1", "sb[c0+0x4=s0b1", "sb[c0+0xg]=s0b1",
      "tex[c2:8x]=s0b1", "tex[cx:8]=s0b1", "tex[c2:8]junk=s0b1", "foo[c2:8]=s0b1", "sb[?]=s0b1",
      "cb1=s-1b0", "cb1=s0b1x",
      // Values that do not fit 32 bits are rejected, not wrapped.
      "sb[c0+0x100000084]=s0b1", "cb4294967297=s0b1", "cb1=s4294967296b0"};
  for (const char* text : bad) EXPECT_FALSE(parse_harness_resources(text, r)) << text;

  // A bad record after good ones: false, the good ones stay.
  EXPECT_FALSE(parse_harness_resources("cb0=s0b1 cb=s0b2", r));
  EXPECT_EQ(r.size(), 1u);
}

ShaderReflection reflect_fixture(const char* name) {
  std::vector<u32> w = test::fixture(name);
  ShaderReflection r;
  std::string err;
  EXPECT_TRUE(reflect_spirv(w.data(), w.size(), r, &err)) << err;
  return r;
}

bool apply(ShaderReflection& r, const char* text) {
  std::vector<HarnessResource> recs;
  EXPECT_TRUE(parse_harness_resources(text, recs)) << text;
  return apply_harness(r, recs);
}

TEST(ResourceRecords, StorageBufferAddressBySource) {
  struct Case {
    const char* fixture;
    const char* record;
    NvnSource source;
    s32 slot, address;
  };
  const Case cases[] = {
      {"reflect_bindings.frag", "sb[c0+0x144]=s1b17", kSourceStorageBuffer, 0, 0x510},
      {"reflect_bindings.frag", "sb[c0+0x145]=s1b17", kSourceNone, -1, 0x514},
      {"reflect_bindings.frag", "sb[c0+0x17c]=s1b17", kSourceStorageBuffer, 14, 0x5f0},
      {"reflect_bindings.frag", "sb[c0+0x184]=s1b17", kSourceNone, -1, 0x610},
      {"reflect_sb_v11.comp", "sb[c0+0x84]=s0b0", kSourceUniformAsStorage, 0, 0x210},
      {"reflect_sb_v11.comp", "sb[c0+0xc4]=s0b0", kSourceStorageBuffer, 0, 0x310},
      {"reflect_sb_v11.comp", "sb[c0+0xd4]=s0b0", kSourceStorageBuffer, 4, 0x350},
      {"reflect_sb_v11.comp", "sb[c0+0x104]=s0b0", kSourceNone, -1, 0x410},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " " + c.record);
    ShaderReflection r = reflect_fixture(c.fixture);
    ASSERT_TRUE(apply(r, c.record));
    const DescriptorBinding& b = *r.find(c.record[0] == 's' && c.fixture[8] == 'b' ? 1 : 0,
                                         c.fixture[8] == 'b' ? 17 : 0);
    EXPECT_EQ(b.source, c.source);
    EXPECT_EQ(b.slot, c.slot);
    EXPECT_EQ(b.sb_address_offset, c.address);
  }
}

TEST(ResourceRecords, ApplyMatchesKindAndBinding) {
  ShaderReflection r = reflect_fixture("reflect_bindings.frag");
  // A texture without a location from its name takes the record's.
  EXPECT_TRUE(apply(r, "texTexture2D|Array[c-1:8x4]=s2b3"));
  const DescriptorBinding* arr = r.find(2, 3);
  EXPECT_EQ(arr->via_tcb, 1);
  EXPECT_EQ(arr->cb_index, 2);
  EXPECT_EQ(arr->source, kSourceSamplerBinding);
  EXPECT_EQ(arr->slot, 0);
  // A location from the name wins over the record, which still counts as found.
  EXPECT_TRUE(apply(r, "tex[c2:20]=s2b0"));
  EXPECT_EQ(r.find(2, 0)->slot, 4);
  EXPECT_TRUE(apply(r, "tex[c7:3]=s2b5"));
  EXPECT_EQ(r.find(2, 5)->source, kSourceHandleInUniform);
  EXPECT_EQ(r.find(2, 5)->slot, 4);
  EXPECT_TRUE(apply(r, "cb9=s0b22"));
  EXPECT_EQ(r.find(0, 22)->cb_index, 4);  // constant-buffer records change nothing

  // Records that do not fit their binding: false, the binding untouched.
  ShaderReflection fresh = reflect_fixture("reflect_bindings.frag");
  const char* mismatches[] = {
      "tex[c2:8]=s0b22",        // texture record on a uniform buffer
      "img[c2:72]=s2b3",        // image record on a combined image sampler
      "tex[c2:8]=s3b1",         // texture record on a storage texel buffer
      "sb[c0+0x144]=s0b22",     // storage record on a uniform buffer
      "sb[c1+0x144]=s1b17",     // address not in c0
      "sb[c0+0x20000000]=s1b17",  // byte offset beyond 32 bits
      "cb0=s7b7",               // no such binding
  };
  for (const char* text : mismatches) {
    ShaderReflection r2 = fresh;
    EXPECT_FALSE(apply(r2, text)) << text;
    EXPECT_EQ(describe_like_harness(r2), describe_like_harness(fresh)) << text;
  }
  // Every matching record is applied even when another one fails.
  ShaderReflection r3 = fresh;
  EXPECT_FALSE(apply(r3, "cb0=s7b7 sb[c0+0x144]=s1b17"));
  EXPECT_EQ(r3.find(1, 17)->source, kSourceStorageBuffer);
}

TEST(ResourceRecords, DescribeRoundTrips) {
  ShaderReflection r = reflect_fixture("reflect_bindings.frag");
  ASSERT_TRUE(apply(r, "sb[c0+0x148]=s1b17"));
  std::string text = describe_like_harness(r);
  EXPECT_EQ(text,
            "cb-1=s0b5 cb2=s0b21 cb4=s0b22 sb[c0+0x148]=s1b17 sb[?]=s1b18 texTexture2D[c2:16]=s2b0 "
            "texTexture2D[c2:9]=s2b1 texTexture2D|Array|Shadow[c5:32]=s2b2 texTexture2D[c-1:-1x12]=s2b3 "
            "texTextureBuffer[c2:12]=s2b4 texTexture2D[c-1:-1x0]=s2b5 imgTexture2D[c-1:72]=s3b0 "
            "imgTextureBuffer[c2:74]=s3b1");
  // Every token with a known location reads back as the record it prints.
  std::vector<HarnessResource> recs;
  size_t start = 0;
  int readable = 0;
  while (start < text.size()) {
    size_t sp = text.find(' ', start);
    std::string tok = text.substr(start, sp == std::string::npos ? std::string::npos : sp - start);
    bool known = tok.find("[?]") == std::string::npos && tok.find(":-1") == std::string::npos &&
                 tok.find("cb-1") == std::string::npos;
    EXPECT_EQ(parse_harness_resources(tok, recs), known) << tok;
    readable += known;
    if (sp == std::string::npos) break;
    start = sp + 1;
  }
  EXPECT_EQ(readable, 9);
}

}  // namespace
}  // namespace nx::nvn
