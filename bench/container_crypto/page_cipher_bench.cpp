// Page encryption against OpenSSL's AES-256-CBC over the same 4064-byte page
// payloads, in one run. Prints "ratio page_encrypt" and "ratio page_decrypt"
// (our time / OpenSSL's time).
#include "container/crypto/cipher.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr size_t kPage = 4064;
constexpr size_t kPages = 64;  // 254 KiB: stays in L2 like a working set of pages

std::vector<uint8_t> MakePages() {
    std::vector<uint8_t> v(kPage * kPages);
    uint32_t x = 12345;
    for (auto& c : v) {
        x = x * 1103515245u + 12345u;
        c = uint8_t(x >> 16);
    }
    return v;
}

const std::string kKeyString = std::string("\x5a\x13\xc4\x77\x01\xfe\x42\x99\x10\x20\x30\x40\x50\x60\x70\x80"
                                           "\x91\xa2\xb3\xc4\xd5\xe6\xf7\x08\x19\x2a\x3b\x4c\x5d\x6e\x7f\x80\x00",
                                           33);

void BM_OursEncrypt(benchmark::State& state) {
    auto pages = MakePages();
    vault::crypto::Cipher cipher(kKeyString);
    size_t i = 0;
    for (auto _ : state) {
        cipher.Encrypt(pages.data() + (i++ % kPages) * kPage, kPage);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPage));
}

void BM_OursDecrypt(benchmark::State& state) {
    auto pages = MakePages();
    vault::crypto::Cipher cipher(kKeyString);
    size_t i = 0;
    for (auto _ : state) {
        cipher.Decrypt(pages.data() + (i++ % kPages) * kPage, kPage);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPage));
}

// OpenSSL keyed once; every page restarts at the same IV, as our mode
// restarts at F0.
void OpenSsl(benchmark::State& state, int encrypt) {
    auto pages = MakePages();
    const vault::crypto::CipherKey key = vault::crypto::DeriveCipherKey(kKeyString);
    uint8_t iv[16];
    std::memset(iv, 0x5c, sizeof iv);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv, encrypt);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    size_t i = 0;
    for (auto _ : state) {
        uint8_t* p = pages.data() + (i++ % kPages) * kPage;
        int n = 0;
        EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, iv, encrypt);
        EVP_CipherUpdate(ctx, p, &n, p, int(kPage));
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPage));
}
void BM_OpenSslEncrypt(benchmark::State& state) { OpenSsl(state, 1); }
void BM_OpenSslDecrypt(benchmark::State& state) { OpenSsl(state, 0); }

// Keeps the fastest run (CPU time) of each measurement by its name before '#'.
class Collector : public benchmark::ConsoleReporter {
public:
    Collector() : ConsoleReporter(OO_None) {}  // plain text: the ratio lines must start their lines
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
            const double t = r.GetAdjustedCPUTime();  // one thread: CPU time is least disturbed by other load
            std::string name = r.run_name.function_name;
            name = name.substr(0, name.find('#'));
            auto it = best.find(name);
            if (it == best.end() || t < it->second) best[name] = t;
        }
    }
    std::map<std::string, double> best;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Ours and OpenSSL take turns in short rounds, so that load from other
    // processes on the machine falls on both alike; the fastest round counts.
    constexpr int kRounds = 8;
    for (int round = 0; round < kRounds; ++round) {
        const std::string tag = std::string("#").append(std::to_string(round));
        benchmark::RegisterBenchmark(("ours_encrypt" + tag).c_str(), BM_OursEncrypt)->MinTime(0.05);
        benchmark::RegisterBenchmark(("openssl_encrypt" + tag).c_str(), BM_OpenSslEncrypt)->MinTime(0.05);
        benchmark::RegisterBenchmark(("ours_decrypt" + tag).c_str(), BM_OursDecrypt)->MinTime(0.05);
        benchmark::RegisterBenchmark(("openssl_decrypt" + tag).c_str(), BM_OpenSslDecrypt)->MinTime(0.05);
    }
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    auto ratio = [&](const char* ours, const char* peer) {
        auto a = collector.best.find(ours), b = collector.best.find(peer);
        if (a == collector.best.end() || b == collector.best.end() || b->second <= 0) return -1.0;
        return a->second / b->second;
    };
    std::cout.flush();
    std::printf("ratio page_encrypt %.3f\n", ratio("ours_encrypt", "openssl_encrypt"));
    std::printf("ratio page_decrypt %.3f\n", ratio("ours_decrypt", "openssl_decrypt"));
    std::fflush(stdout);
    benchmark::Shutdown();
    return 0;
}
