// The launcher's SHA-256 against the standard test vectors, and against
// messages whose lengths fall at the edges of the padding: one block with
// room for the length, the last lengths that still fit, the first that take
// a second block.
#include <gtest/gtest.h>

#include <string>

#include "shipping/sha256.h"

namespace {

struct digest_case {
  const char* name;
  std::string message;
  const char* digest;
};

void PrintTo(const digest_case& c, std::ostream* out) { *out << c.name; }

class Sha256 : public ::testing::TestWithParam<digest_case> {};

TEST_P(Sha256, GivesTheDigest) {
  const digest_case& c = GetParam();
  EXPECT_EQ(shipping::sha256_hex(c.message.data(), c.message.size()), c.digest);
}

INSTANTIATE_TEST_SUITE_P(
    shipping, Sha256,
    ::testing::Values(
        digest_case{"empty", "",
                    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        digest_case{"abc", "abc",
                    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        digest_case{"message_of_448_bits",
                    "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                    "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        digest_case{"message_of_896_bits",
                    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmno"
                    "ijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
                    "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        digest_case{"a_million_a", std::string(1000000, 'a'),
                    "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        digest_case{"55_bytes", std::string(55, 'a'),
                    "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        digest_case{"56_bytes", std::string(56, 'a'),
                    "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        digest_case{"63_bytes", std::string(63, 'a'),
                    "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        digest_case{"64_bytes", std::string(64, 'a'),
                    "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        digest_case{"65_bytes", std::string(65, 'a'),
                    "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
        digest_case{"119_bytes", std::string(119, 'a'),
                    "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
        digest_case{"120_bytes", std::string(120, 'a'),
                    "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"}),
    [](const ::testing::TestParamInfo<digest_case>& info) { return std::string(info.param.name); });

}  // namespace
