#include "platform/sha256.h"

#include "base/text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace songcrate {
namespace {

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
    EXPECT_EQ(hex_text(digest.bytes), c.digest) << c.data.size() << " bytes";

    // The same data in pieces of 1, 63 and 1000 bytes (across block ends, and an empty piece) gives the
    // same digest.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{1000}}) {
      if (piece == 1 && c.data.size() > 1000) continue;
      Sha256Stream stream;
      ASSERT_TRUE(sha256_add(stream, ""));
      for (std::size_t at = 0; at < c.data.size(); at += piece)
        ASSERT_TRUE(sha256_add(stream, std::string_view(c.data).substr(at, piece)));
      const Sha256Digest streamed = sha256_finish(stream);
      ASSERT_TRUE(streamed.ok) << streamed.error;
      EXPECT_EQ(hex_text(streamed.bytes), c.digest) << c.data.size() << " bytes in pieces of " << piece;
      // A spent stream refuses rather than answering from a finished state.
      EXPECT_FALSE(sha256_add(stream, "more"));
      EXPECT_FALSE(sha256_finish(stream).ok);
    }
  }
}

}  // namespace
}  // namespace songcrate
