/*
 * Checks a path for structural damage and collects every finding in one Report. CheckPath decides
 * whether the path is a folder, a missing path or a single file. CheckOne then sends each base to
 * the flat table check or the container check, first swapping in a played-back view when a
 * rollback journal lies beside it. Report groups findings by file and topic and caps how many of
 * each are listed. Take drains the report once, at the end, into the returned list.
 */
#include "check/check.h"

#include "check/report.h"
#include "platform/env.h"
#include "platform/rollback_journal.h"
#include "platform/text.h"

#include <exception>

namespace check {

namespace detail {

// Each (file, topic) pair is one group, listed in the order its first finding arrived. The first
// kPerTopic findings of a group are kept word for word and the rest are only counted. A group's
// severity becomes Damage as soon as any of its findings is Damage, and it never goes back to
// Harmless.
void Report::Add(Severity severity, const std::string& file, const std::string& topic, const std::string& text) {
    const auto key = std::make_pair(file, topic);
    auto it = counts_.find(key);
    if (it == counts_.end()) {
        it = counts_.emplace(key, Count{}).first;
        order_.push_back(key);
    }
    Count& c = it->second;
    if (severity == Severity::Damage) c.severity = Severity::Damage;
    if (c.shown < kPerTopic) {
        ++c.shown;
        findings_.push_back({severity, file, text});
    } else {
        ++c.more;
    }
}

// Returns the kept findings, then one summary line for each group that overflowed, in first-seen
// order. Each summary carries the group's worst severity. With kPerTopic at 3, five findings on
// one topic give three texts and "... and 2 more". All state is cleared, so a second call returns
// only what was added since.
std::vector<Finding> Report::Take() {
    std::vector<Finding> out = std::move(findings_);
    for (const auto& key : order_) {
        const Count& c = counts_[key];
        if (c.more > 0)
            out.push_back({c.severity, key.first, "... and " + Num(c.more) + " more findings like the ones above."});
    }
    findings_.clear();
    counts_.clear();
    order_.clear();
    return out;
}

// Reads a file whole into memory. The path is resolved before opening so that a file that fails to
// open still has a usable path in its findings.
FileImage ReadWhole(platform::Env* env, const std::string& path) {
    FileImage image;
    image.path = env->ResolvePath(path);
    platform::Status status;
    std::unique_ptr<platform::File> f = env->OpenFile(path, platform::Access::Read, platform::ShareMode::DenyNone,
                                                      platform::Disposition::OpenExisting, &status);
    if (!f) {
        // Only a NotFound error counts as absent; any other open failure means the file is there
        // but cannot be read.
        image.exists = status.error != platform::FileError::NotFound;
        return image;
    }
    image.exists = true;
    image.path = f->Path();
    const int64_t size = f->Size();
    // A negative size or one above half the address space leaves bytes empty and readable false.
    if (size < 0 || static_cast<uint64_t>(size) > SIZE_MAX / 2) return image;
    image.bytes.resize(static_cast<size_t>(size));
    int64_t done = 0;
    while (done < size) {
        const int64_t n = f->ReadAt(done, image.bytes.data() + done, size - done);
        if (n <= 0) break;
        done += n;
    }
    // A file that shrinks while it is read is taken as far as it went.
    image.bytes.resize(static_cast<size_t>(done));
    // readable is true only when every byte of the reported size came in.
    image.readable = done == size;
    return image;
}

std::string Num(int64_t n) { return std::to_string(n); }

namespace {

// The name must be longer than the extension, so a name that is only ".mti" does not count.
bool EndsWithFolded(const std::string& name, const std::string& ext) {
    return name.size() > ext.size() && platform::Cp1252EqualsIgnoreCase(name.substr(name.size() - ext.size()), ext);
}

void CheckOne(platform::Env* env, const std::string& path, const std::string& password, Report& report) {
    // A rollback journal beside the base: the base is checked as our program
    // will find it, once it has played the journal back.
    const std::string journal = platform::RollbackJournal::PathFor(path);
    std::unique_ptr<platform::Env> playedBack;
    // An empty journal still gets a finding, but the base is then checked through the unchanged
    // env.
    if (env->FileExists(journal)) {
        playedBack = platform::RollbackJournal::PlaybackView(env, journal);
        if (playedBack) {
            env = playedBack.get();
            report.Harmless(journal, "journal",
                            "An update that did not end left this rollback journal; our program puts the base back "
                            "as it was before that update when it next opens it. The base was checked as it will be "
                            "then.");
        } else {
            report.Harmless(journal, "journal", "An empty rollback journal is left here; it is removed at the next open.");
        }
    }
    // Any exception thrown by a check ends up as a single Damage finding on the "check" topic.
    // Findings reported before the throw stay in the report.
    try {
        if (EndsWithFolded(path, ".mti")) {
            CheckFlatTable(env, path, report);
        } else if (LooksLikeContainer(env, path)) {
            CheckContainer(env, path, password, report);
        } else {
            report.Damage(path, "kind", "This is neither a flat table's definition file (\".mti\") nor a container.");
        }
    } catch (const std::exception& e) {
        // The check itself must never be what fails: whatever it met, in words.
        report.Damage(path, "check", std::string("The check could not go on: ") + e.what());
    }
}

}  // namespace

}  // namespace detail

// Findings from every file go into one shared Report, so the per-topic caps apply across the whole
// call.
std::vector<Finding> CheckPath(const std::string& path, const std::string& password, platform::Env* env) {
    if (!env) env = platform::Env::Default();
    detail::Report report;
    if (env->DirectoryExists(path)) {
        // Adds a slash only when one is missing; an empty path stays empty.
        const std::string folder = path.empty() || path.back() == '/' ? path : path + "/";
        int checked = 0;
        for (const std::string& name : env->ListDirectory(path)) {
            const std::string full = folder + name;
            // Subfolders are skipped, so the search never goes below the given folder.
            if (env->DirectoryExists(full)) continue;
            // In a folder, a file is checked only if it is a ".mti" file, or a ".edb" file that
            // also shows the container marker. Files that are neither are passed over without any
            // finding.
            if (detail::EndsWithFolded(name, ".mti") ||
                (detail::EndsWithFolded(name, ".edb") && detail::LooksLikeContainer(env, full))) {
                detail::CheckOne(env, full, password, report);
                ++checked;
            }
        }
        if (checked == 0) report.Damage(path, "kind", "The folder holds no flat table and no container.");
    } else if (!env->FileExists(path)) {
        report.Damage(path, "kind", "There is no such file or folder.");
    } else {
        detail::CheckOne(env, path, password, report);
    }
    return report.Take();
}

bool HasDamage(const std::vector<Finding>& findings) {
    for (const Finding& f : findings) {
        if (f.severity == Severity::Damage) return true;
    }
    return false;
}

std::string Describe(const Finding& finding) {
    return std::string(finding.severity == Severity::Damage ? "damage: " : "harmless: ") + finding.file + ": " +
           finding.text;
}

}  // namespace check
