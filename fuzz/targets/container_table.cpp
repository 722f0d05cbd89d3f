// The inner files of a container table (".dat", ".idx", ".bif", ".bdf", in
// that order) cut from one input into a memory store: the table opened
// read-only, every record and value read, every BLOB value decompressed and
// every index listed and searched; then opened for writing, a record added
// with a BLOB value, one updated and one deleted, and the table closed
// (which writes ".idx" and the BLOB index back).
//
// Every failure must be an exception with a message or an open result code.
#include "container/store/plain_fs.h"
#include "container/table/data_manager.h"
#include "fuzz/fuzz_input.h"

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace {

using vault::TVaultDataManager;

const std::string kTable = "t";

void PutFiles(vault::TMemoryPlainFileSystem& store, const std::vector<std::string_view>& parts) {
    const auto& ext = tipfuzz::ContainerTableExtensions();
    for (size_t i = 0; i < parts.size() && i < ext.size(); ++i) {
        vault::TAbstractFile* f = store.OpenFile(kTable + ext[i], true, false, false);
        if (!parts[i].empty()) f->Write(parts[i].data(), static_cast<int64_t>(parts[i].size()));
        store.CloseFile(f);
    }
}

void ReadAll(TVaultDataManager& m) {
    const vault::TRecordLayout& layout = m.Layout();
    const int32_t count = m.RecordCount();
    for (int32_t r = 0; r < count && r < 5000; ++r) {
        const uint8_t* rec = m.GetRecord(r);
        for (int f = -1; f < layout.FieldCount(); ++f) {
            if (f >= 0 && vault::IsBlobType(layout.fields[static_cast<size_t>(f)].type)) {
                if (!layout.IsNull(rec, f)) m.ReadBLOBValue(f, r);
                rec = m.GetRecord(r);
            } else {
                vault::GetFieldValue(layout, rec, f);
            }
        }
    }
    vault::TVaultIndexSet& ix = m.Indexes();
    for (int i = 0; i < ix.Count(); ++i) {
        const std::vector<int32_t> list = ix.List(i);
        if (!list.empty() && list.front() >= 0 && list.front() < count) {
            const std::vector<uint8_t> key(m.GetRecord(list.front()), m.GetRecord(list.front()) + layout.recordSize);
            ix.LowerBound(i, key.data(), true, true);
            ix.FindRecordPosition(i, list.front(), static_cast<int32_t>(list.size()));
        }
    }
}

void Modify(TVaultDataManager& m) {
    const vault::TRecordLayout& layout = m.Layout();
    std::vector<uint8_t> rec(static_cast<size_t>(layout.recordSize), 0);
    if (m.RecordCount() > 0) {
        const uint8_t* first = m.GetRecord(0);
        rec.assign(first, first + layout.recordSize);
    }
    int blobField = -1;
    for (int f = 0; f < layout.FieldCount(); ++f) {
        const int type = layout.fields[static_cast<size_t>(f)].type;
        if (vault::IsBlobType(type) && blobField < 0) blobField = f;
        if (type == vault::vftString && layout.fields[static_cast<size_t>(f)].size > 1) {
            vault::SetFieldValue(layout, rec.data(), f, db::Variant(std::string("fuzz entry")));
        }
    }
    m.AddRecord(rec.data(), m.Indexes().Count() > 0 ? 0 : -1);
    const int32_t added = m.RecordCount() - 1;
    if (layout.BlobFieldCount() > 0) m.AddBLOBRecord();
    if (blobField >= 0) {
        static const std::string text(3000, 'x');
        m.WriteBLOBValue(blobField, added, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }
    if (m.RecordCount() > 1) {
        const uint8_t* first = m.GetRecord(0);
        std::vector<uint8_t> changed(first, first + layout.recordSize);
        m.UpdateRecord(changed.data(), 0, 0);
        m.DeleteRecord(-1, 0);
    }
    m.FlushBuffers();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string_view> parts =
        tipfuzz::SplitInput(data, size, tipfuzz::ContainerTableExtensions().size());
    vault::TMemoryPlainFileSystem store;
    PutFiles(store, parts);
    for (bool write : {false, true}) {
        TVaultDataManager m(&store, kTable);
        const int token = 0;
        vault::TVaultConnectOptions options;
        options.readOnly = !write;
        try {
            if (m.ConnectDataset(&token, options) != vault::kOpenOk) continue;
        } catch (const std::exception&) {
            continue;
        }
        try {
            if (write)
                Modify(m);
            else
                ReadAll(m);
        } catch (const std::exception&) {
            // A damaged table fails with a message.
        }
        try {
            m.DisconnectDataset(&token);
        } catch (const std::exception&) {
        }
    }
    return 0;
}
