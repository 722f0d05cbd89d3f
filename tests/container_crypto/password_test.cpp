#include "container/crypto/password.h"

#include "container/crypto/checks.h"
#include "container/crypto/cipher.h"
#include "platform/env.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace vault::crypto {
namespace {

uint32_t U32At(const PasswordRecord& r, size_t at) {
    return uint32_t(r[at]) | uint32_t(r[at + 1]) << 8 | uint32_t(r[at + 2]) << 16 | uint32_t(r[at + 3]) << 24;
}

MasterKey SampleKey() {
    MasterKey key;
    for (size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(i * 37 + 11);
    return key;
}

TEST(PasswordRecordTest, LayoutOfARecordWithAGivenMasterKey) {
    const MasterKey key = SampleKey();
    const PasswordRecord rec = MakePasswordRecord("470215836", key);
    MasterKey encrypted = key;
    Cipher(std::string("470215836")).Encrypt(encrypted.data(), encrypted.size());
    EXPECT_TRUE(std::equal(encrypted.begin(), encrypted.end(), rec.begin()));
    EXPECT_EQ(U32At(rec, 64), uint32_t(CRC16(key.data(), key.size())));
    for (size_t i = 32; i < kPasswordRecordSize; ++i) {
        if (i >= 64 && i < 66) continue;
        EXPECT_EQ(rec[i], 0) << "offset " << i;
    }
}

TEST(PasswordRecordTest, RoundTripGivesTheDataKeyString) {
    const MasterKey key = SampleKey();
    const PasswordRecord rec = MakePasswordRecord("470215836", key);
    std::string dataKey;
    ASSERT_TRUE(CheckPassword(rec, "470215836", &dataKey));
    ASSERT_EQ(dataKey.size(), kDataKeyStringSize);
    EXPECT_EQ(dataKey, std::string(reinterpret_cast<const char*>(key.data()), 32) + std::string(1, '\0'));
    EXPECT_EQ(dataKey, DataKeyString(key));
}

TEST(PasswordRecordTest, WrongPasswordsAreRefusedByTheCheck) {
    const PasswordRecord rec = MakePasswordRecord("470215836");
    std::string dataKey = "untouched";
    for (const char* wrong : {"", "470215837", "47021583", "4702158360", " 470215836"}) {
        EXPECT_FALSE(CheckPassword(rec, wrong, &dataKey)) << '"' << wrong << '"';
    }
    EXPECT_EQ(dataKey, "untouched");
    EXPECT_TRUE(CheckPassword(rec, "470215836", nullptr));
}

TEST(PasswordRecordTest, EmptyPasswordIsCheckedLikeAnyOther) {
    const PasswordRecord rec = MakePasswordRecord("");
    EXPECT_TRUE(CheckPassword(rec, "", nullptr));
    EXPECT_FALSE(CheckPassword(rec, "x", nullptr));
}

TEST(PasswordRecordTest, ComparesAllThirtyTwoBitsOfTheCheck) {
    PasswordRecord rec = MakePasswordRecord("pw", SampleKey());
    rec[66] = 0x01;  // the stored value is a zero-extended CRC-16
    EXPECT_FALSE(CheckPassword(rec, "pw", nullptr));
}

TEST(PasswordRecordTest, RecoveryFieldsAreIgnoredOnRead) {
    PasswordRecord rec = MakePasswordRecord("pw", SampleKey());
    for (size_t i = 32; i < 64; ++i) rec[i] = uint8_t(i);
    for (size_t i = 68; i < kPasswordRecordSize; ++i) rec[i] = uint8_t(0xA0 + i);
    std::string dataKey;
    ASSERT_TRUE(CheckPassword(rec, "pw", &dataKey));
    EXPECT_EQ(dataKey, DataKeyString(SampleKey()));
}

TEST(PasswordRecordTest, PasswordLengthLimit) {
    const std::string max(32, 'p');
    EXPECT_TRUE(CheckPassword(MakePasswordRecord(max), max, nullptr));
    try {
        MakePasswordRecord(std::string(33, 'p'));
        FAIL() << "a 33-character password was accepted";
    } catch (const PasswordError& e) {
        EXPECT_STREQ(e.what(), "Password length should be shorter then 32");
    }
    EXPECT_THROW(MakePasswordRecord(std::string(33, 'p'), SampleKey()), PasswordError);
}

TEST(PasswordRecordTest, EachRecordGetsAFreshMasterKey) {
    std::string a, b;
    ASSERT_TRUE(CheckPassword(MakePasswordRecord("same"), "same", &a));
    ASSERT_TRUE(CheckPassword(MakePasswordRecord("same"), "same", &b));
    EXPECT_NE(a, b);
    EXPECT_NE(NewMasterKey(), NewMasterKey());
}

// --- The encrypted flag of a container file --------------------------------

// Just enough of an Env to open files for reading.
class ReadOnlyFile : public platform::File {
public:
    ReadOnlyFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~ReadOnlyFile() override { ::close(fd_); }
    int64_t ReadAt(int64_t offset, void* buf, int64_t n) override {
        int64_t done = 0;
        while (done < n) {
            ssize_t r = ::pread(fd_, static_cast<char*>(buf) + done, size_t(n - done), off_t(offset + done));
            if (r < 0) return -1;
            if (r == 0) break;
            done += r;
        }
        return done;
    }
    bool WriteAt(int64_t, const void*, int64_t) override { return false; }
    int64_t Size() override {
        struct stat st;
        return ::fstat(fd_, &st) == 0 ? int64_t(st.st_size) : -1;
    }
    bool SetSize(int64_t) override { return false; }
    bool Flush() override { return true; }
    const std::string& Path() const override { return path_; }
    platform::Access access() const override { return platform::Access::Read; }

private:
    int fd_;
    std::string path_;
};

class ReadOnlyEnv : public platform::Env {
public:
    std::string ResolvePath(const std::string& path) override { return path; }
    std::unique_ptr<platform::File> OpenFile(const std::string& path, platform::Access access, platform::ShareMode,
                                             platform::Disposition, platform::Status* status) override {
        opened.push_back(path);
        if (access != platform::Access::Read) {
            status->error = platform::FileError::AccessDenied;
            return nullptr;
        }
        int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0) {
            status->error = platform::FileError::NotFound;
            return nullptr;
        }
        *status = {};
        return std::make_unique<ReadOnlyFile>(fd, path);
    }
    bool FileExists(const std::string& path) override { return std::filesystem::exists(path); }
    bool DirectoryExists(const std::string& path) override { return std::filesystem::is_directory(path); }
    platform::Status DeleteFile(const std::string&) override { return {platform::FileError::Other, "read only"}; }
    platform::Status RenameFile(const std::string&, const std::string&) override {
        return {platform::FileError::Other, "read only"};
    }
    platform::Status CreateDirectories(const std::string&) override { return {platform::FileError::Other, "read only"}; }
    std::vector<std::string> ListDirectory(const std::string&) override { return {}; }
    double Now() override { return 0; }
    uint64_t TickCount() override { return 0; }

    std::vector<std::string> opened;
};

class IsEncryptedTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("tip_crypto_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    static std::string PartHeader(int64_t maxSize, const std::string& next) {
        std::string h(280, '\0');
        std::memcpy(h.data(), "AAMVHFSS", 8);
        for (int i = 0; i < 8; ++i) h[8 + i] = char(uint64_t(maxSize) >> (8 * i));
        std::memcpy(h.data() + 16, next.data(), next.size());
        return h;
    }
    static std::string ContainerHeader(uint8_t flag) {
        std::string h(256, '\0');
        std::memcpy(h.data(), "AASFSSGN", 8);
        const PasswordRecord rec = MakePasswordRecord("pw", SampleKey());
        if (flag) std::memcpy(h.data() + 52, rec.data(), rec.size());
        h[224] = char(flag);
        return h;
    }
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        return path;
    }

    std::filesystem::path dir_;
    ReadOnlyEnv env_;
};

TEST_F(IsEncryptedTest, ReadsTheFlagOfTheHeader) {
    const int64_t big = 0x7FFFFFFFFFFFFFFE;
    EXPECT_TRUE(IsEncrypted(env_, Write("enc.edb", PartHeader(big, "") + ContainerHeader(1))));
    EXPECT_FALSE(IsEncrypted(env_, Write("plain.edb", PartHeader(big, "") + ContainerHeader(0))));
}

TEST_F(IsEncryptedTest, MissingOrForeignFilesAreNotEncrypted) {
    const int64_t big = 0x7FFFFFFFFFFFFFFE;
    EXPECT_FALSE(IsEncrypted(env_, (dir_ / "missing.edb").string()));
    EXPECT_FALSE(IsEncrypted(env_, Write("empty.edb", "")));
    EXPECT_FALSE(IsEncrypted(env_, Write("short.edb", PartHeader(big, "") + "AASFSSGN")));
    std::string badSig = PartHeader(big, "") + ContainerHeader(1);
    badSig[281] = 'X';
    EXPECT_FALSE(IsEncrypted(env_, Write("badsig.edb", badSig)));
    EXPECT_FALSE(IsEncrypted(env_, Write("text.edb", std::string(1000, 'x'))));
}

TEST_F(IsEncryptedTest, FindsAContainerEmbeddedInALargerFile) {
    const std::string prefix = std::string(5000, 'M') + "AAMV no header here" + std::string(100, 'Z');
    const std::string path = Write("setup.exe", prefix + PartHeader(1 << 20, "") + ContainerHeader(1) + std::string(64, '\0'));
    EXPECT_TRUE(IsEncrypted(env_, path));
}

TEST_F(IsEncryptedTest, FollowsThePartChainWhenTheHeaderSpansParts) {
    // The smallest part size holds 100 bytes of the stream per part.
    const std::string header = ContainerHeader(1);
    Write("small.edb1", PartHeader(380, "small.edb2") + header.substr(100, 100));
    Write("small.edb2", PartHeader(380, "") + header.substr(200));
    const std::string path = Write("small.edb", PartHeader(380, "small.edb1") + header.substr(0, 100));
    EXPECT_TRUE(IsEncrypted(env_, path));
    for (const auto& p : env_.opened) EXPECT_EQ(p.rfind(dir_.string(), 0), 0u) << p;
}

}  // namespace
}  // namespace vault::crypto
