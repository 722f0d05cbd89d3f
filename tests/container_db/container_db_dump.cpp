// Prints a container table as read by a fresh process: the index names, the
// state of the index file, then one line per record in the order of the
// given index. Used by the reopen test.
//
//   container_db_dump FILE PASSWORD TABLE INDEX   (INDEX "-" for index 0)
#include "container/database.h"
#include "container/vault_dataset.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

namespace {

uint64_t Fnv1a(const std::string& s) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return h;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: container_db_dump FILE PASSWORD TABLE INDEX\n");
        return 2;
    }
    try {
        vault::TVaultDatabase db(nullptr, "VaultDatabase1");
        db.SetDatabaseName("dump");
        db.SetDatabaseFileName(argv[1]);
        db.SetPassword(argv[2]);
        db.SetReadOnly(true);
        vault::TVaultTable t(nullptr, "Table");
        t.SetDatabaseName("dump");
        t.SetTableName(argv[3]);
        if (std::string(argv[4]) != "-") t.SetIndexName(argv[4]);
        t.Open();
        vault::TVaultIndexSet& ix = t.DataManager()->Indexes();
        std::printf("indexes");
        for (int i = 0; i < ix.Count(); ++i) std::printf(" %s", ix.Def(i).name.c_str());
        std::printf("\nidx %s\n", ix.FileChangeCounter() == t.DataManager()->ChangeCounter() ? "current" : "stale");
        std::printf("count %d\n", t.RecordCount());
        for (t.First(); !t.Eof(); t.Next()) {
            const std::string memo = t.FieldByName("Text").AsString();
            std::printf("%lld|%s|%s|%s|%zu|%016llx\n", static_cast<long long>(t.FieldByName("Nr").AsInteger()),
                        t.FieldByName("Titel").AsString().c_str(),
                        t.FieldByName("System").IsNull() ? "<null>" : t.FieldByName("System").AsString().c_str(),
                        db::FloatToStr(t.FieldByName("ADate").AsFloat()).c_str(), memo.size(),
                        static_cast<unsigned long long>(Fnv1a(memo)));
        }
    } catch (const std::exception& e) {
        std::printf("error %s\n", e.what());
        return 1;
    }
    return 0;
}
