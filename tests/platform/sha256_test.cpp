#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace songcrate {
namespace {

std::string hex(const std::string& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 0x0f];
  }
  return text;
}

// FIPS 180-2's examples, and input with NUL bytes and more than one block.
TEST(Sha256, KnownDigests) {
  const struct {
    std::string data;
    std::string digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {std::string("\0\xff\0", 3), "2c8d07cd986f58eb210bd800133d6645c7340c59865377c8ea431cebca0b3113"},
  };
  for (const auto& c : cases) {
    const auto digest = sha256_digest(c.data);
    ASSERT_TRUE(digest.ok) << digest.error;
    EXPECT_EQ(digest.error, "");
    EXPECT_EQ(digest.bytes.size(), 32u);
    EXPECT_EQ(hex(digest.bytes), c.digest) << c.data.size() << " bytes";
  }
}

}  // namespace
}  // namespace songcrate
