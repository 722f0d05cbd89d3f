// Several pages at once must give exactly the bytes of page-by-page calls.
#include "container/crypto/cipher.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vault::crypto {
namespace {

using testing::Bytes;
using testing::Pattern;

class EncryptManyTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { AllowHardwareCipher(GetParam()); }
    void TearDown() override { AllowHardwareCipher(true); }
};

INSTANTIATE_TEST_SUITE_P(Paths, EncryptManyTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Hardware") : std::string("Library");
                         });

TEST_P(EncryptManyTest, GivesTheBytesOfOneCallPerBuffer) {
    Cipher cipher(std::string("470215836"));
    // Counts around the groups of 4 and 8 chains; lengths with and without a short final block.
    for (size_t count : {1, 2, 3, 4, 5, 7, 8, 9, 12, 13, 17}) {
        for (size_t len : {1, 15, 16, 17, 33, 4064, 4064 + 7}) {
            std::vector<Bytes> one, many;
            std::vector<uint8_t*> ptrs;
            for (size_t i = 0; i < count; ++i) {
                one.push_back(Pattern(len, uint32_t(count * 1000 + len * 7 + i)));
                many.push_back(one.back());
            }
            for (auto& b : many) ptrs.push_back(b.data());
            for (auto& b : one) cipher.Encrypt(b.data(), b.size());
            cipher.EncryptMany(ptrs.data(), ptrs.size(), len);
            for (size_t i = 0; i < count; ++i)
                ASSERT_EQ(many[i], one[i]) << "count " << count << " length " << len << " buffer " << i;
            for (auto& b : many) cipher.Decrypt(b.data(), b.size());
            for (size_t i = 0; i < count; ++i)
                ASSERT_EQ(many[i], Pattern(len, uint32_t(count * 1000 + len * 7 + i))) << "count " << count;
        }
    }
}

TEST_P(EncryptManyTest, SameBuffersGiveTheSameBytesInEveryLane) {
    // Identical plain pages: each starts again at F0, so all come out alike.
    Cipher cipher(std::string("key"));
    std::vector<Bytes> pages(9, Pattern(4064, 5));
    std::vector<uint8_t*> ptrs;
    for (auto& b : pages) ptrs.push_back(b.data());
    cipher.EncryptMany(ptrs.data(), ptrs.size(), 4064);
    Bytes single = Pattern(4064, 5);
    cipher.Encrypt(single.data(), single.size());
    for (auto& b : pages) EXPECT_EQ(b, single);
}

TEST_P(EncryptManyTest, NothingToDoLeavesBuffersAlone) {
    Cipher cipher(std::string("key"));
    cipher.EncryptMany(nullptr, 0, 4064);
    Bytes b = Pattern(32, 3);
    uint8_t* p = b.data();
    cipher.EncryptMany(&p, 1, 0);
    EXPECT_EQ(b, Pattern(32, 3));
}

}  // namespace
}  // namespace vault::crypto
