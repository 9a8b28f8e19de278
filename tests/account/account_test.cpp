// "acc:u0"/"acc:u1", IProfile, IManagerForApplication and the launch-parameter storage,
// through Service::handle with built requests. The whole process sees one data folder
// whose selected profile is not the default one.
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <cstdlib>
#include <cstring>

#include "runtime/service.h"
#include "services/profiles.h"
#include "services/svc_account.h"
#include "tests/support/service_call.h"
#include "tests/support/child.h"

using namespace nx;

namespace {

// The high word's upper half is 0, so a payload cut inside it still carries every
// non-zero byte of it.
constexpr u64 kLo = 0x1111222233334444, kHi = 0x77778888;
const std::string kNick31 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234";

struct DataFolder : testing::Environment {
  test::TempDir dir;
  void SetUp() override {
    std::filesystem::create_directories(dir / "user");
    test::write_file(dir / "user/profiles.txt", "TESSARINE_PROFILES_1 1 2\n4e58485553455231 1 \"Tovrin\" \"\"\n"
                                                "77778888 1111222233334444 \"" + kNick31 + "\" \"builtin:3\"\n");
    setenv("NX_DATA_ROOT", dir.path().c_str(), 1);
  }
};
testing::Environment* const g_data = testing::AddGlobalTestEnvironment(new DataFolder);

using test::at;
using test::buf;
using test::bytes;
using test::call;
using test::Call;

std::shared_ptr<Service> opened(Call& c) {
  EXPECT_EQ(c.ctx.out_objects.size(), 1u);
  return c.ctx.out_objects.empty() ? nullptr : c.ctx.out_objects[0];
}

}  // namespace

TEST(Account, UsersAndUids) {
  auto acc = make_service("acc:u1");
  ASSERT_EQ(acc->name, "acc:u1");
  EXPECT_EQ(make_service("acc:u0")->handlers.size(), acc->handlers.size());

  Call n = call(*acc, 0);
  EXPECT_EQ(n.result, 0u);
  EXPECT_EQ(n.ctx.out, bytes<u32>({1}));
  EXPECT_EQ(call(*acc, 4).ctx.out, bytes<u64>({kLo, kHi}));
  EXPECT_EQ(call(*acc, 51).ctx.out, bytes<u64>({kLo, kHi}));

  // User existence: both words must match; a missing high word reads as 0.
  EXPECT_EQ(call(*acc, 1, bytes<u64>({kLo, kHi})).ctx.out, bytes<u8>({1}));
  EXPECT_EQ(call(*acc, 1, bytes<u64>({kLo, kHi + 1})).ctx.out, bytes<u8>({0}));
  EXPECT_EQ(call(*acc, 1, bytes<u64>({kLo})).ctx.out, bytes<u8>({0}));
  for (size_t cut : {9u, 12u, 15u}) {  // a word the data only partly holds counts as 0
    std::vector<u8> part = bytes<u64>({kLo, kHi});
    part.resize(cut);
    EXPECT_EQ(call(*acc, 1, part).ctx.out, bytes<u8>({0})) << cut;
  }
  EXPECT_EQ(call(*acc, 1).ctx.out, bytes<u8>({0}));

  for (u32 cmd : {2u, 3u, 141u}) {
    std::vector<u8> list(128, 0xAA), small(8, 0xAA);
    EXPECT_EQ(call(*acc, cmd, {}, {buf(list)}).result, 0u);
    EXPECT_EQ(std::vector<u8>(list.begin(), list.begin() + 16), bytes<u64>({kLo, kHi})) << cmd;
    EXPECT_EQ(std::vector<u8>(list.begin() + 16, list.end()), std::vector<u8>(112, 0)) << cmd;
    call(*acc, cmd, {}, {buf(small)});
    EXPECT_EQ(small, std::vector<u8>(8, 0xAA)) << cmd;  // too small for a uid: untouched
  }
  // The receive list serves when no receive buffer has an address.
  std::vector<u8> list(16, 0xAA);
  call(*acc, 2, {}, {Buffer{0, 64}}, {buf(list)});
  EXPECT_EQ(list, bytes<u64>({kLo, kHi}));

  std::vector<u8> cleared(40, 0xAA);
  call(*acc, 131, {}, {}, {buf(cleared)});
  EXPECT_EQ(cleared, std::vector<u8>(40, 0));
  for (u32 cmd : {50u, 150u}) EXPECT_EQ(call(*acc, cmd).ctx.out, bytes<u8>({0})) << cmd;
  for (u32 cmd : {100u, 140u, 160u}) EXPECT_TRUE(call(*acc, cmd).ctx.out.empty()) << cmd;
}

TEST(Account, ProfileRecordAndIcon) {
  auto acc = make_service("acc:u0");
  Call open = call(*acc, 5, bytes<u64>({7, 9}));  // another uid still opens the current profile
  auto prof = opened(open);
  ASSERT_TRUE(prof);
  EXPECT_EQ(prof->name, "IProfile");

  Call base = call(*prof, 1);
  ASSERT_EQ(base.ctx.out.size(), kProfileBaseSize);
  EXPECT_EQ(at<u64>(base.ctx.out, 0), kLo);
  EXPECT_EQ(at<u64>(base.ctx.out, 8), kHi);
  EXPECT_EQ(at<u64>(base.ctx.out, 16), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&base.ctx.out[24]), 31), kNick31);
  EXPECT_EQ(base.ctx.out[55], 0);

  std::vector<u8> user_data(0x80, 0xAA);
  Call with_data = call(*prof, 0, {}, {buf(user_data)});
  EXPECT_EQ(with_data.ctx.out, base.ctx.out);
  EXPECT_EQ(user_data, std::vector<u8>(0x80, 0));

  const std::vector<u8> icon = profiles::builtin_icon(3);
  ASSERT_FALSE(icon.empty());
  EXPECT_EQ(call(*prof, 10).ctx.out, bytes<u32>({u32(icon.size())}));
  std::vector<u8> whole(200000, 0), part(100, 0);
  EXPECT_EQ(call(*prof, 11, {}, {buf(whole)}).ctx.out, bytes<u32>({u32(icon.size())}));
  EXPECT_TRUE(std::equal(icon.begin(), icon.end(), whole.begin()));
  EXPECT_EQ(call(*prof, 11, {}, {buf(part)}).ctx.out, bytes<u32>({100}));
  EXPECT_TRUE(std::equal(part.begin(), part.end(), icon.begin()));
  EXPECT_EQ(call(*prof, 11).ctx.out, bytes<u32>({0}));  // no buffer

  Call mgr_open = call(*acc, 101);
  auto mgr = opened(mgr_open);
  ASSERT_TRUE(mgr);
  EXPECT_EQ(mgr->name, "IManagerForApplication");
  EXPECT_EQ(call(*mgr, 0).ctx.out, bytes<u8>({0}));
  EXPECT_EQ(call(*mgr, 1).ctx.out, bytes<u64>({0x1234ABCD5678EF90}));

  Call ctx_open = call(*acc, 130);
  auto open_context = opened(ctx_open);
  ASSERT_TRUE(open_context);
  EXPECT_EQ(open_context->name, "IOpenContext");
  EXPECT_TRUE(open_context->handlers.empty());
}

TEST(Account, IconBytesOfTheIconField) {
  test::TempDir dir;
  auto jpeg_file = [&](const std::string& name, int side) {
    std::vector<u8> rgb(std::size_t(side) * side * 3, 77), out;
    stbi_write_jpg_to_func(profiles::append, &out, side, side, 3, rgb.data(), 88);
    test::write_file(dir / name, std::string(out.begin(), out.end()));
    return out;
  };
  const std::vector<u8> good = jpeg_file("good.jpg", 256);
  jpeg_file("big.jpg", 512);
  std::string padded(good.begin(), good.end());
  padded.resize(profiles::kMaxIconBytes + 1);
  test::write_file(dir / "long.jpg", padded);
  test::write_file(dir / "text.jpg", "not a jpeg");

  EXPECT_EQ(profile_icon_bytes(dir / "good.jpg"), good);
  EXPECT_EQ(profile_icon_bytes("builtin:0"), profiles::builtin_icon(0));
  EXPECT_EQ(profile_icon_bytes("builtin:5"), profiles::builtin_icon(5));
  for (std::string field : {std::string(), std::string("builtin:9"), std::string("builtin:30"),
                            std::string("builtin:"), dir / "big.jpg", dir / "long.jpg", dir / "text.jpg",
                            dir / "missing.jpg", dir.path()})
    EXPECT_TRUE(profile_icon_bytes(field).empty()) << field;
}

TEST(Account, PreselectedUserStorage) {
  auto storage = preselected_user_storage();
  ASSERT_EQ(storage->name, "IStorage");
  Call open = call(*storage, 0);
  auto acc = opened(open);
  ASSERT_TRUE(acc);
  EXPECT_EQ(acc->name, "IStorageAccessor");
  storage.reset();  // the accessor keeps the bytes alive
  EXPECT_EQ(call(*acc, 0).ctx.out, bytes<s64>({136}));

  std::vector<u8> record(200, 0xAA);
  EXPECT_EQ(call(*acc, 11, bytes<s64>({0}), {buf(record)}).result, 0u);
  EXPECT_EQ(at<u32>(record, 0), kPreselectedUserMagic);
  EXPECT_EQ(at<u32>(record, 4), 1u);
  EXPECT_EQ(at<u64>(record, 8), kLo);
  EXPECT_EQ(at<u64>(record, 16), kHi);
  EXPECT_EQ(std::vector<u8>(record.begin() + 24, record.begin() + 136), std::vector<u8>(112, 0));
  EXPECT_EQ(record[136], 0xAA);  // nothing past the record

  std::vector<u8> tail(16, 0xAA);
  call(*acc, 11, bytes<s64>({4}), {buf(tail)});
  EXPECT_EQ(at<u32>(tail, 0), 1u);  // 16 bytes from offset 4
  EXPECT_EQ(at<u64>(tail, 4), kLo);
  std::fill(tail.begin(), tail.end(), 0xAA);
  EXPECT_EQ(call(*acc, 11, bytes<s64>({130}), {buf(tail)}).result, 0u);
  EXPECT_EQ(tail[5], 0);     // the last 6 bytes of the record
  EXPECT_EQ(tail[6], 0xAA);  // and no more
  std::fill(tail.begin(), tail.end(), 0xAA);
  EXPECT_EQ(call(*acc, 11, bytes<s64>({136}), {buf(tail)}).result, 0u);
  EXPECT_EQ(call(*acc, 11, bytes<s64>({137}), {buf(tail)}).result, 0x3E880u);
  EXPECT_EQ(call(*acc, 11, bytes<s64>({-1}), {buf(tail)}).result, 0x3E880u);
  EXPECT_EQ(tail, std::vector<u8>(16, 0xAA));
  // A payload too short for an offset reads from the start.
  EXPECT_EQ(call(*acc, 11, bytes<u32>({50}), {buf(tail)}).result, 0u);
  EXPECT_EQ(at<u32>(tail, 0), kPreselectedUserMagic);
}
