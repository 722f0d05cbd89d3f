/*
 * Runs one shared sequence of file operations through the TAbstractPlainFileSystem interface
 * against the container, disk and memory stores, then checks how TPFSManager shares container
 * stores. ExerciseStore creates, reads, resizes, renames, lists and deletes files and compares the
 * exact exception text of each failure, which differs only in how a store names a missing file.
 * The manager hands out a store per container path, counts its handles until each one is released,
 * and gives a second manager a read-only store while a writer holds the container.
 */
#include "container/store/plain_fs.h"
#include "container/store/store_error.h"
#include "platform/env.h"
#include "store_test_util.h"

#include <gtest/gtest.h>

namespace {

using storetest::TempDir;
using vault::EVSFSError;
using vault::TAbstractFile;
using vault::TAbstractPlainFileSystem;
using vault::TPFSManager;

// Returns the message of any exception f throws, or "(none)" if it throws nothing.
std::string MessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(none)";
}

// What every store kind does alike.
void ExerciseStore(TAbstractPlainFileSystem& store, const std::string& shownName, const std::string& className) {
    // The second argument creates the file; the store keeps ownership and CloseFile gives it back.
    TAbstractFile* f = store.OpenFile("cheat.dat", true, false, false);
    f->WriteBuffer("hello world", 11);
    EXPECT_EQ(f->Size(), 11);
    EXPECT_EQ(f->Seek(6, 0), 6);
    char buf[5];
    f->ReadBuffer(buf, 5);
    EXPECT_EQ(std::string(buf, 5), "world");
    EXPECT_EQ(f->Position(), 11);
    // Reading past the 11 bytes throws rather than returning a short count.
    EXPECT_EQ(MessageOf([&] { f->ReadBuffer(buf, 1); }), "TAbstractFile.ReadBuffer - Stream read error");
    // A file that is already open cannot be opened again; the message names it as shownName.
    EXPECT_EQ(MessageOf([&] { store.OpenFile("cheat.dat", false, false, false); }),
              className + ".OpenFile - File \"" + shownName + "\" is already open.");
    // File names are matched without regard to case.
    EXPECT_TRUE(store.IsOpen("CHEAT.DAT"));
    EXPECT_TRUE(f->SetSize(5));
    EXPECT_EQ(f->Size(), 5);
    store.CloseFile(f);

    TAbstractFile* g = store.OpenFile("walk.dat", true, false, false);
    store.CloseFile(g);
    TAbstractFile* i = store.OpenFile("cheat.idx", true, false, false);
    store.CloseFile(i);
    // ListTables returns the names without the extension, only for files with the given extension,
    // so cheat.idx is left out.
    EXPECT_EQ(store.ListTables(".dat"), (std::vector<std::string>{"cheat", "walk"}));
    EXPECT_TRUE(store.RenameFile("walk.dat", "konsole.dat"));
    EXPECT_FALSE(store.FileExists("walk.dat"));
    EXPECT_TRUE(store.DeleteFile("konsole.dat"));
    // The extension is matched without regard to case as well.
    EXPECT_EQ(store.ListTables(".DAT"), std::vector<std::string>{"cheat"});
    // The third argument opens read only; the earlier SetSize(5) has stuck.
    TAbstractFile* again = store.OpenFile("cheat.dat", false, true, false);
    EXPECT_TRUE(again->ReadOnly());
    EXPECT_EQ(again->Size(), 5);
    store.CloseFile(again);
    // The container and memory stores name the missing file bare; the disk store names it with its
    // folder, taken from shownName by dropping the 9 characters of "cheat.dat".
    EXPECT_EQ(MessageOf([&] { store.OpenFile("none.dat", false, false, false); }),
              "Cannot open file \"" + (className == "TVSFSPlainFileSystem" || className == "TMemoryPlainFileSystem"
                                           ? std::string("none.dat")
                                           : shownName.substr(0, shownName.size() - 9) + "none.dat") +
                  "\"");
}

TEST(FileStores, ContainerStore) {
    TempDir dir;
    TPFSManager manager;
    manager.CreateDatabase(dir.File("db.edb"), "", vault::TDatabaseFileMode::dfmNormal, false);
    // The container must be made with CreateDatabase before GetPFSHandle can open it.
    auto store = manager.GetPFSHandle(dir.File("db.edb"), "", vault::fsmContainer, false, false);
    ASSERT_TRUE(store);
    EXPECT_FALSE(store->ReadOnly());
    ExerciseStore(*store, "cheat.dat", "TVSFSPlainFileSystem");
    manager.ReleasePFSHandle(store);
    // Releasing the only handle removes the store from the manager.
    EXPECT_EQ(manager.OpenStoreCount(), 0u);
}

TEST(FileStores, DiskStore) {
    TempDir dir;
    vault::TDiskPlainFileSystem store(platform::Env::Default(), dir.path().string());
    ExerciseStore(store, dir.File("cheat.dat"), "TDiskPlainFileSystem");
    // The disk store writes straight to the folder: after SetSize(5) the file on disk holds only
    // "hello".
    EXPECT_EQ(storetest::ReadAll(dir.File("cheat.dat")), (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));
}

TEST(FileStores, MemoryStore) {
    vault::TMemoryPlainFileSystem store;
    ExerciseStore(store, "cheat.dat", "TMemoryPlainFileSystem");
}

TEST(FileStores, RegistrySharesStoresByName) {
    TempDir dir;
    TPFSManager manager;
    const std::string path = dir.File("Base.edb");
    // A container that does not exist yet gives no store rather than throwing.
    EXPECT_EQ(manager.GetPFSHandle(path, "", vault::fsmContainer, false, false), nullptr);
    EXPECT_EQ(MessageOf([&] { manager.GetPFSHandle(path, "", 7, false, false); }),
              "TPFSManager.GetPFSHandle - Unsuuported file store mode.");
    EXPECT_EQ(manager.CreateDatabase(path, "pw", vault::TDatabaseFileMode::dfmCompact, false), nullptr);
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(MessageOf([&] { manager.GetPFSHandle(path, "nope", vault::fsmContainer, false, false); }),
              "TVSingleFileSystem.Create - invalid password specified, file name = \"" + path + "\"");
    // Both names come back as one store, since the registry compares paths in lower case.
    auto a = manager.GetPFSHandle(path, "pw", vault::fsmContainer, false, false);
    auto b = manager.GetPFSHandle(dir.File("BASE.EDB"), "pw", vault::fsmContainer, false, false);
    // Compared in lower case: only the folder's own case must match.
    if (dir.File("BASE.EDB") != path) {
        // same folder, other case of the name
        EXPECT_EQ(a, b);
    }
    auto& container = static_cast<vault::TVSFSPlainFileSystem&>(*a).Container();
    EXPECT_EQ(container.PageFile().PageSize(), 544);
    manager.ReleasePFSHandle(a);
    // The shared store stays open until each handle taken for it is released.
    EXPECT_EQ(manager.OpenStoreCount(), 1u);
    manager.ReleasePFSHandle(b);
    EXPECT_EQ(manager.OpenStoreCount(), 0u);
}

TEST(FileStores, SecondWriterOpensReadOnly) {
    TempDir dir;
    const std::string path = dir.File("shared.edb");
    TPFSManager first, second;
    first.CreateDatabase(path, "", vault::TDatabaseFileMode::dfmNormal, false);
    auto writer = first.GetPFSHandle(path, "", vault::fsmContainer, false, false);
    ASSERT_TRUE(writer);
    EXPECT_FALSE(writer->ReadOnly());
    TAbstractFile* f = writer->OpenFile("t.dat", true, false, false);
    f->WriteBuffer("abc", 3);
    writer->CloseFile(f);

    // The second manager finds the container held for writing by the first, so its store is read
    // only.
    auto reader = second.GetPFSHandle(path, "", vault::fsmContainer, false, false);
    ASSERT_TRUE(reader);
    EXPECT_TRUE(reader->ReadOnly());
    TAbstractFile* r = reader->OpenFile("t.dat", false, false, false);
    EXPECT_TRUE(r->ReadOnly());  // retried read only
    char buf[3];
    r->ReadBuffer(buf, 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
    // Writes through the read-only file write nothing.
    EXPECT_EQ(r->Write("x", 1), 0);
    reader->CloseFile(r);
    second.ReleasePFSHandle(reader);
    first.ReleasePFSHandle(writer);
    // The handles are dropped as well, so the container is no longer held open by the writer.
    reader.reset();
    writer.reset();

    // Once the writer is gone the next one writes again.
    auto next = second.GetPFSHandle(path, "", vault::fsmContainer, false, false);
    EXPECT_FALSE(next->ReadOnly());
    second.ReleasePFSHandle(next);
}

}  // namespace
