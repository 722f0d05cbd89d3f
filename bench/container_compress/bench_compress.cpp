// Compression speed and size against the peers, measured in one run on the
// same bytes: mode 1 against zlib level 1 called directly, modes 2 and 3
// against 7-Zip's PPMd with the same order and memory. 7-Zip's PPMd is the
// later variant H; ours is variant G, so the size ratios compare the two
// models (and, in the first figure, our model restarts at every block).
//
// Corpus: deterministic cheat-like text plus real text from this machine
// (licence and copyright files), at least 10 MB together.
#include "container/compress/compress.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// The process environment, passed unchanged to each spawned child.
extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;

// Appends exactly n bytes: entries are generated until at least n new bytes exist, then the tail
// is cut, possibly mid-entry. The fixed seed makes the text the same on every call.
void CheatText(Bytes& out, size_t n) {
    static const char* const kTitles[] = {"Need for Speed", "Gothic 3",  "Anno 1404", "Die Siedler", "Call of Duty",
                                          "Sims 3",         "Far Cry 2", "Crysis",    "FIFA 10",     "Risen"};
    static const char* const kWords[] = {
        "Druecken", "Sie",    "waehrend", "des",    "Spiels",  "die",   "Taste",  "und",    "geben",  "folgende",
        "Codes",    "ein",    "Press",    "during", "game",    "to",    "get",    "all",    "weapons", "money",
        "God",      "mode",   "level",    "skip",   "ammo",    "unlock", "secret", "cars",   "Konsole", "mit",
        "Enter",    "oeffnen", "Cheat",   "Effekt", "Leben",   "Munition", "Geld", "Level", "F12",    "SHIFT"};
    std::mt19937 rng(2009);
    const size_t start = out.size();
    while (out.size() - start < n) {
        std::string entry = std::string("Titel: ") + kTitles[rng() % 10] + "\r\n";
        // Each entry has 2 to 7 lines of 4 to 13 words, and about one word in nine is followed by
        // a number below 10000.
        const unsigned lines = 2 + rng() % 6;
        for (unsigned l = 0; l < lines; l++) {
            const unsigned words = 4 + rng() % 10;
            for (unsigned w = 0; w < words; w++) {
                entry += kWords[rng() % (sizeof(kWords) / sizeof(kWords[0]))];
                if (rng() % 9 == 0) entry.append(" ").append(std::to_string(rng() % 10000));
                entry += " ";
            }
            entry += "\r\n";
        }
        entry += "\r\n";
        out.insert(out.end(), entry.begin(), entry.end());
    }
    out.resize(start + n);
}

void RealText(Bytes& out, size_t limit) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const char* dir : {"/usr/share/common-licenses", "/usr/share/doc"}) {
        for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_regular_file(ec) && !it->is_symlink(ec)) {
                const auto name = it->path().filename().string();
                if (name == "copyright" || std::string(dir) == "/usr/share/common-licenses") files.push_back(it->path());
            }
        }
    }
    // Sorting makes the byte order independent of the order in which the directories are walked.
    std::sort(files.begin(), files.end());
    const size_t start = out.size();
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        Bytes data((std::istreambuf_iterator<char>(in)), {});
        out.insert(out.end(), data.begin(), data.end());
        if (out.size() - start >= limit) break;
    }
    // The loop stops after the file that reaches the limit, and the overshoot is cut off here.
    if (out.size() - start > limit) out.resize(start + limit);
}

// The machine is shared, so times are processor time, not wall-clock time:
// ours from this process, the peer's from its child process accounting.
double CpuSeconds() {
    // The process CPU-time clock counts the CPU time of all threads of this process.
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double g_childSeconds = 0;  // processor time of the last child run

// Runs f runs times and keeps the smallest duration, the one least disturbed by other load.
template <typename F>
double BestSeconds(int runs, F&& f) {
    double best = 1e30;
    for (int i = 0; i < runs; i++) {
        const double t0 = CpuSeconds();
        f();
        best = std::min(best, CpuSeconds() - t0);
    }
    return best;
}

size_t PlainZlib(const Bytes& in) {
    Bytes out(compressBound(uLong(in.size())));
    z_stream zs{};
    // Level 1, a 15-bit (32 KiB) window, memory level 8. The output buffer is sized by
    // compressBound, so the single deflate call with Z_FINISH completes the stream and total_out
    // gives the packed size.
    deflateInit2(&zs, 1, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    zs.next_in = const_cast<Bytef*>(in.data());
    zs.avail_in = uInt(in.size());
    zs.next_out = out.data();
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_FINISH);
    const size_t n = zs.total_out;
    deflateEnd(&zs);
    return n;
}

// Spawns args[0], searched in PATH, with stdout truncated into stdoutFile and stderr sent to
// /dev/null. Returns -1 if the spawn fails or the child does not exit normally, otherwise the
// child's exit code.
int Run(const std::vector<std::string>& args, const std::string& stdoutFile) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    // Only a spawned child updates the global: its user plus system time, with the microsecond
    // parts summed before scaling.
    g_childSeconds = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                     double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs 7-Zip's PPMd on the corpus file; returns the packed size, and the best time.
bool SevenZip(const std::string& dir, const std::string& input, const std::string& method, double* seconds,
              size_t* packed, int runs = 3) {
    const std::string archive = dir + "/peer.7z", log = dir + "/peer.log";
    *seconds = 1e30;
    for (int i = 0; i < runs; i++) {
        // The archive is removed before each run, so 7z a starts a new archive instead of adding
        // to the previous one.
        std::filesystem::remove(archive);
        Run({"7z", "a", "-t7z", "-m0=" + method, "-mmt=1", archive, input}, log);
        *seconds = std::min(*seconds, g_childSeconds);
    }
    // The packed size is read from the technical listing, from the first line starting with
    // "Packed Size = ", whose 14 characters substr skips.
    if (Run({"7z", "l", "-slt", archive}, log) != 0) return false;
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Packed Size = ", 0) == 0) {
            *packed = std::stoull(line.substr(14));
            return true;
        }
    }
    return false;
}

}  // namespace

int main() {
    Bytes corpus;
    // 7 MiB of generated text comes first, then up to 4 MiB of real text. If the real text falls
    // short, generated text tops the corpus up to 10 MiB, and because CheatText reseeds, this
    // repeats the start of the first part.
    CheatText(corpus, 7u << 20);
    RealText(corpus, 4u << 20);
    if (corpus.size() < (10u << 20)) CheatText(corpus, (10u << 20) - corpus.size());
    std::printf("corpus %zu bytes\n", corpus.size());

    // mkdtemp replaces the six X characters in place and creates a new folder.
    char dirTemplate[] = "/tmp/vault_bench_XXXXXX";
    if (!mkdtemp(dirTemplate)) return 1;
    const std::string dir = dirTemplate;
    const std::string input = dir + "/corpus.txt";
    {
        // The block scope closes the file, so the whole corpus is on disk before 7z reads it.
        std::ofstream f(input, std::ios::binary);
        f.write(reinterpret_cast<const char*>(corpus.data()), std::streamsize(corpus.size()));
    }

    Bytes out;
    size_t zlibSize = 0;
    const double tZlib = BestSeconds(5, [&] { zlibSize = PlainZlib(corpus); });
    // out is reused across runs, and its size after the last run is the mode 1 size that is
    // printed.
    const double tMode1 = BestSeconds(5, [&] { vault::vtCompressBuffer(corpus.data(), corpus.size(), 1, out); });
    std::printf("mode 1: %zu bytes in %.3f s; zlib level 1: %zu bytes in %.3f s\n", out.size(), tMode1, zlibSize,
                tZlib);
    std::printf("ratio mode1_time_vs_zlib %.3f\n", tMode1 / tZlib);

    int status = 0;
    const struct {
        int mode;
        const char* method;
        const char* name;
    } ppmd[] = {{2, "PPMd:o=5:mem=20m", "mode2"}, {3, "PPMd:o=16:mem=50m", "mode3"}};
    for (const auto& p : ppmd) {
        bool ok = true;
        const double ours = BestSeconds(3, [&] { ok = vault::vtCompressBuffer(corpus.data(), corpus.size(), p.mode, out); });
        double peer = 0;
        size_t peerSize = 0;
        // Our failure is checked first and skips the 7-Zip runs; either failure skips this mode
        // and makes the exit status 1.
        if (!ok || !SevenZip(dir, input, p.method, &peer, &peerSize)) {
            std::printf("%s: failed (ours ok=%d)\n", p.name, ok);
            status = 1;
            continue;
        }
        std::printf("%s: %zu bytes in %.3f s; 7z %s: %zu bytes in %.3f s\n", p.name, out.size(), ours, p.method,
                    peerSize, peer);
        std::printf("ratio %s_time_vs_7z %.3f\n", p.name, ours / peer);
        std::printf("ratio %s_size_vs_7z %.3f\n", p.name, double(out.size()) / double(peerSize));

        // The records restart the model every block; 7-Zip given the same
        // blocks one by one shows what the model itself achieves.
        vault::PpmdBlockParams prm;
        vault::PpmdParamsForMode(p.mode, &prm);
        size_t peerBlocks = 0;
        const std::string blockFile = dir + "/block.txt";
        // Each block, the last one possibly shorter, is packed alone by 7-Zip; a 10 MiB corpus
        // with 1 MiB blocks, for example, gives ten runs.
        for (size_t off = 0; off < corpus.size(); off += prm.blockSize) {
            const size_t len = std::min(prm.blockSize, corpus.size() - off);
            {
                std::ofstream f(blockFile, std::ios::binary);
                f.write(reinterpret_cast<const char*>(corpus.data() + off), std::streamsize(len));
            }
            double t = 0;
            size_t sz = 0;
            if (!SevenZip(dir, blockFile, p.method, &t, &sz, 1)) {
                status = 1;
                break;
            }
            peerBlocks += sz + 8;  // our record head: length and parameter word
        }
        // The divisor is the sum of the per-block packed sizes plus eight bytes for each block, so
        // a value below 1 means our records are smaller than the separately packed blocks.
        std::printf("ratio %s_size_vs_7z_same_blocks %.3f\n", p.name, double(out.size()) / double(peerBlocks));
    }
    // Removes the temporary folder with the corpus, archive, log and block file before the status
    // is returned.
    std::filesystem::remove_all(dir);
    return status;
}
