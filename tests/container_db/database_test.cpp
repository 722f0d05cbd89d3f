/*
 * Tests the database component, its sessions and the manager that maps components onto shared
 * container connections. Each test works in its own temporary folder, sets up components through
 * setters, opens them and checks the exact exception text caught by MessageOf. The manager's
 * connection list and the store manager's open-store count are process-wide. Several tests
 * therefore compare against a count taken at their start, or expect the list to be empty once
 * their components are gone. Components declared inside a block are destroyed at its end, which is
 * how the tests detach them before checking.
 */
#include "db_test_util.h"

#include "container/store/plain_fs.h"
#include "container/store/store_error.h"
#include "container/store/vsfs.h"
#include "platform/env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using dbtest::MessageOf;
using dbtest::TempDir;
using vault::TVaultDatabase;
using vault::TVaultDatabaseManager;
using vault::TVaultSession;
using vault::TVaultTable;

constexpr const char* kPassword = "470215836";

// Opening a component on a file that does not exist creates the container, and the component is
// destroyed on return, so only the file remains. An empty password gives a container without
// encryption.
void MakeContainer(const std::string& file, const std::string& password) {
    TVaultDatabase db(nullptr, "Maker");
    db.SetDatabaseName("maker");
    db.SetDatabaseFileName(file);
    db.SetPassword(password);
    db.Open();
}

TEST(VaultDatabase, MissingContainerInAnExistingFolderIsCreatedAndStaysWhenTheTableIsMissing) {
    TempDir dir;
    const std::string file = dir / "tipstrove.edb";
    {
        TVaultDatabase db(nullptr, "VaultDatabase1");
        db.SetDatabaseName("tipstrove");
        db.SetPassword(kPassword);
        db.SetDatabaseFileName(file);
        TVaultTable update(nullptr, "update");
        update.SetDatabaseName("tipstrove");
        update.SetTableName("update");
        // Opening the table connects its database component first, so the connection and the
        // encrypted file exist even though the table lookup fails.
        EXPECT_EQ(MessageOf([&] { update.Open(); }), "TVaultDataset.OpenTable - table \"update\" does not exist.");
        EXPECT_FALSE(update.Active());
        EXPECT_TRUE(db.Connected());
        EXPECT_TRUE(db.Encrypted());
        EXPECT_EQ(db.Password(), kPassword);
        // The failed table is not left registered as a dataset of the connection.
        EXPECT_TRUE(db.Connection()->Datasets().empty());
    }
    // The connection went away with the component at the end of the block, while the file it
    // created stays.
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_TRUE(vault::TVSingleFileSystem::IsEncrypted(platform::Env::Default(), file));
    EXPECT_TRUE(TVaultDatabaseManager::Connections().empty());
}

TEST(VaultDatabase, MissingFolderOrOverlongPasswordCreateNothing) {
    TempDir dir;
    const std::string inMissing = dir / "gone/tipstrove.edb";
    const std::string overlong = dir / "long.edb";
    struct Case {
        std::string file, password, message;
    } cases[] = {
        {inMissing, kPassword,
         "TVaultDatabaseManager.CreateDatabase - Cannot create database file \"" + inMissing +
             "\" as the directory \"" + dir.path + "/gone/\" does not exist"},
        {overlong, std::string(33, 'p'),
         "TVaultDatabaseManager.CreateDatabase - Cannot create database file \"" + overlong + "\""},
    };
    // Both opens fail before anything is written. The first names the missing folder with a
    // trailing slash; the second refuses a password of 33 characters and names only the file.
    for (const Case& c : cases) {
        TVaultDatabase db(nullptr, "VaultDatabase1");
        db.SetDatabaseName("tipstrove");
        db.SetPassword(c.password);
        db.SetDatabaseFileName(c.file);
        EXPECT_EQ(MessageOf([&] { db.Open(); }), c.message);
        EXPECT_FALSE(db.Connected());
        EXPECT_EQ(db.Connection(), nullptr);
    }
    // An empty folder shows that neither failure left a partial container behind.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
    EXPECT_TRUE(TVaultDatabaseManager::Connections().empty());
}

TEST(VaultDatabase, WrongPasswordIsRefusedAndLeavesTheComponentDetached) {
    TempDir dir;
    const std::string file = dir / "tipstrove.edb";
    MakeContainer(file, kPassword);
    // The count is taken after MakeContainer has closed its store, so every failed open below must
    // leave it unchanged.
    const size_t stores = vault::TPFSManager::Instance().OpenStoreCount();
    {
        TVaultDatabase wrong(nullptr, "Wrong");
        wrong.SetDatabaseName("wrong");
        wrong.SetDatabaseFileName(file);
        wrong.SetPassword("470215837");
        EXPECT_EQ(MessageOf([&] { wrong.Open(); }), "TVaultDatabase.Open - Invalid password or corrupted database file.");
        EXPECT_FALSE(wrong.Connected());
        EXPECT_TRUE(TVaultDatabaseManager::Connections().empty());
        EXPECT_EQ(vault::TPFSManager::Instance().OpenStoreCount(), stores);

        // With the store already open through a component that knows the
        // password, a wrong one is refused all the same.
        TVaultDatabase right(nullptr, "Right");
        // This component opens with the right password, so the store and connection are open while
        // the wrong one tries again.
        right.SetDatabaseName("right");
        right.SetDatabaseFileName(file);
        right.SetPassword(kPassword);
        right.Open();
        EXPECT_EQ(MessageOf([&] { wrong.Open(); }), "TVaultDatabase.Open - Invalid password or corrupted database file.");
        EXPECT_FALSE(wrong.Connected());
        // The refused component does not join the existing connection: there is one connection,
        // and it holds only the right component.
        ASSERT_EQ(TVaultDatabaseManager::Connections().size(), 1u);
        EXPECT_EQ(TVaultDatabaseManager::Connections()[0]->Databases().size(), 1u);
    }
    // Not a container at all.
    const std::string text = dir / "notes.edb";
    // A file of 5,000 letters, opened with no password set, fails with the same message as a wrong
    // password.
    std::ofstream(text) << std::string(5000, 'x');
    TVaultDatabase db(nullptr, "Text");
    db.SetDatabaseName("text");
    db.SetDatabaseFileName(text);
    EXPECT_EQ(MessageOf([&] { db.Open(); }), "TVaultDatabase.Open - Invalid password or corrupted database file.");
}

TEST(VaultDatabase, PasswordIsClearedForAContainerWithoutEncryption) {
    TempDir dir;
    const std::string file = dir / "plain.edb";
    MakeContainer(file, "");
    TVaultDatabase db(nullptr, "VaultDatabase1");
    db.SetDatabaseName("plain");
    db.SetDatabaseFileName(file);
    db.SetPassword("anything");
    db.Open();
    EXPECT_FALSE(db.Encrypted());
    // The password set before Open is cleared because the container has no encryption.
    EXPECT_EQ(db.Password(), "");
}

TEST(VaultDatabase, ComponentsNamingOneFileShareOneConnectionReleasedWithTheLast) {
    TempDir dir;
    const std::string file = dir / "tipstrove.edb";
    // Taken first, so that the shared store shows up as exactly one more open store.
    const size_t stores = vault::TPFSManager::Instance().OpenStoreCount();
    auto first = std::make_unique<TVaultDatabase>(nullptr, "First");
    first->SetDatabaseName("one");
    first->SetDatabaseFileName(file);
    first->SetPassword(kPassword);
    auto second = std::make_unique<TVaultDatabase>(nullptr, "Second");
    second->SetDatabaseName("two");
    second->SetDatabaseFileName(dir.path + "/TIPSTROVE.EDB");  // keys compare without case
    second->SetPassword(kPassword);
    first->Open();
    second->Open();
    ASSERT_EQ(TVaultDatabaseManager::Connections().size(), 1u);
    EXPECT_EQ(first->Connection(), second->Connection());
    EXPECT_EQ(first->Store(), second->Store());
    EXPECT_EQ(first->Connection()->Databases().size(), 2u);
    EXPECT_EQ(vault::TPFSManager::Instance().OpenStoreCount(), stores + 1);

    // Destroying the first component detaches it; the connection stays while the second one uses
    // it.
    first.reset();
    ASSERT_EQ(TVaultDatabaseManager::Connections().size(), 1u);
    EXPECT_TRUE(second->Connected());
    EXPECT_EQ(second->Connection()->Databases().size(), 1u);
    second->Close();
    // Closing the last component releases both the connection and its store.
    EXPECT_TRUE(TVaultDatabaseManager::Connections().empty());
    EXPECT_EQ(vault::TPFSManager::Instance().OpenStoreCount(), stores);
}

TEST(VaultDatabase, SettingTheFileNameClosesTheTablesOnlyWhenItChanges) {
    TempDir dir;
    const std::string file = dir / "tipstrove.edb";
    TVaultDatabase db(nullptr, "VaultDatabase1");
    db.SetDatabaseName("tipstrove");
    db.SetPassword(kPassword);
    db.SetDatabaseFileName(file);
    TVaultTable table(nullptr, "CTable");
    table.SetDatabaseName("tipstrove");
    table.SetTableName("cheat");
    table.CreateTable(dbtest::CheatFields());
    table.Open();
    // Setting the same file name again changes nothing: the open table and the connection stay.
    db.SetDatabaseFileName(file);
    EXPECT_TRUE(table.Active());
    EXPECT_TRUE(db.Connected());
    // A different name closes the open table and disconnects the component before the name
    // changes.
    db.SetDatabaseFileName(dir / "other.edb");
    EXPECT_FALSE(table.Active());
    EXPECT_FALSE(db.Connected());
    EXPECT_TRUE(TVaultDatabaseManager::Connections().empty());
    // Opening the table again connects to the new file (created empty).
    EXPECT_EQ(MessageOf([&] { table.Open(); }), "TVaultDataset.OpenTable - table \"cheat\" does not exist.");
    EXPECT_TRUE(std::filesystem::exists(dir / "other.edb"));
}

TEST(VaultDatabase, NamingPropertiesCannotChangeWhileConnected) {
    TempDir dir;
    TVaultDatabase db(nullptr, "VaultDatabase1");
    db.SetDatabaseName("tipstrove");
    db.SetDatabaseFileName(dir / "tipstrove.edb");
    db.Open();
    // The same text, with native error 1080 and the component's name, comes from each setter that
    // names the connection.
    const std::string text = "VaultDatabase1: Cannot perform this operation on an open database - Native error: 01080";
    EXPECT_EQ(MessageOf([&] { db.SetDatabaseName("other"); }), text);
    EXPECT_EQ(MessageOf([&] { db.SetInMemory(true); }), text);
    EXPECT_EQ(MessageOf([&] { db.SetSessionName("Other"); }), text);
    // The exception type carries the number and the component name as fields, apart from the text.
    try {
        db.SetDatabaseName("other");
    } catch (const vault::ETblException& e) {
        EXPECT_EQ(e.Code(), 1080);
        EXPECT_EQ(e.Component(), "VaultDatabase1");
    }
    EXPECT_EQ(db.DatabaseName(), "tipstrove");
    db.Close();
    // After Close the same setter succeeds.
    db.SetDatabaseName("other");
    EXPECT_EQ(db.DatabaseName(), "other");
}

TEST(VaultSession, DefaultSessionAndSessionNames) {
    TVaultSession& def = TVaultSession::Default();
    EXPECT_EQ(def.SessionName(), "Default");
    EXPECT_EQ(TVaultSession::Sessions().front(), &def);
    // An empty name and a name differing only in case both find the default session.
    EXPECT_EQ(&TVaultSession::Find(""), &def);
    EXPECT_EQ(&TVaultSession::Find("default"), &def);

    TVaultSession session(nullptr, "Session1");
    // A new session has no name, so opening it fails until SetSessionName is called.
    EXPECT_EQ(MessageOf([&] { session.Open(); }), "Session1: Session name missing - Native error: 01076");
    // Names are compared without case, so "DEFAULT" clashes with "Default".
    EXPECT_EQ(MessageOf([&] { session.SetSessionName("DEFAULT"); }),
              "Session1: Duplicate session name 'DEFAULT' - Native error: 01075");
    session.SetSessionName("Work");
    session.Open();
    EXPECT_TRUE(session.Active());
    EXPECT_TRUE(def.Active());
    // Renaming is refused while the session is active and works after Close.
    EXPECT_EQ(MessageOf([&] { session.SetSessionName("Other"); }),
              "Session1: Cannot perform this operation on an active session - Native error: 01073");
    session.Close();
    session.SetSessionName("Other");

    TVaultDatabase db(nullptr, "VaultDatabase1");
    db.SetDatabaseName("x");
    db.SetSessionName("Nowhere");
    // The unknown session name is checked only when the database opens, not when it is set.
    EXPECT_EQ(MessageOf([&] { db.Open(); }), "VaultDatabase1: Invalid session name 'Nowhere' - Native error: 01072");
}

TEST(VaultSession, AutoSessionNameNamesTheSessionAfterItsOwnerAndMovesItsComponents) {
    vault::TVaultOwner form("Form1");
    TVaultDatabase db(&form, "VaultDatabase1");
    TVaultTable table(&form, "CTable");
    TVaultSession session(&form, "VaultSession1");
    session.SetAutoSessionName(true);
    // The name is the owner's name with "_1" appended, and components already on the same owner
    // take it over.
    EXPECT_EQ(session.SessionName(), "Form1_1");
    EXPECT_EQ(db.SessionName(), "Form1_1");
    EXPECT_EQ(table.SessionName(), "Form1_1");
    EXPECT_EQ(MessageOf([&] { session.SetSessionName("Mine"); }),
              "VaultSession1: Cannot modify SessionName while AutoSessionName is enabled - Native error: 01074");
    // While AutoSessionName is on, constructing a second session on the owner throws from the
    // constructor.
    EXPECT_EQ(MessageOf([&] { TVaultSession second(&form, "VaultSession2"); }),
              "VaultSession2: Cannot add a session to the form or data-module while session 'Form1_1' has "
              "AutoSessionName enabled - Native error: 01079");
    // A component made later on the form joins the session as well.
    TVaultDatabase later(&form, "VaultDatabase2");
    EXPECT_EQ(later.SessionName(), "Form1_1");

    vault::TVaultOwner module("DataModule1");
    TVaultSession a(&module, "SessionA");
    TVaultSession b(&module, "SessionB");
    // With two sessions on one owner, enabling AutoSessionName is refused.
    EXPECT_EQ(MessageOf([&] { a.SetAutoSessionName(true); }),
              "SessionA: Cannot enable AutoSessionName property with more than one session on a form or "
              "data-module - Native error: 01078");
}

// The store's is-encrypted test reads the header where the store finds it,
// also when the part signature of an embedded container straddles two
// blocks of the scan.
TEST(VaultDatabase, EncryptedFlagOfContainerFiles) {
    TempDir dir;
    platform::Env* env = platform::Env::Default();
    const std::string enc = dir / "enc.edb", plain = dir / "plain.edb";
    MakeContainer(enc, kPassword);
    MakeContainer(plain, "");
    EXPECT_TRUE(vault::TVSingleFileSystem::IsEncrypted(env, enc));
    EXPECT_FALSE(vault::TVSingleFileSystem::IsEncrypted(env, plain));
    // A missing file reports false instead of raising.
    EXPECT_FALSE(vault::TVSingleFileSystem::IsEncrypted(env, dir / "missing.edb"));
    const std::string text = dir / "text.edb";
    // 70,000 bytes of text cover more than one 65,535-byte scan block, with no signature in any of
    // them.
    std::ofstream(text) << std::string(70000, 'A');
    EXPECT_FALSE(vault::TVSingleFileSystem::IsEncrypted(env, text));

    // A container in parts of 100 bytes of the stream each: the header spans three parts.
    const std::string parts = dir / "parts.edb";
    {
        // The store is created and closed within the block; the part files it leaves are counted
        // below by their "parts" name prefix.
        vault::TVSingleFileSystem fs(env, parts, 380, 8, 4096, false, kPassword, vault::TVSingleFileSystem::kOpenCreate);
    }
    int partFiles = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path))
        partFiles += e.path().filename().string().rfind("parts", 0) == 0;
    EXPECT_GE(partFiles, 3);
    EXPECT_TRUE(vault::TVSingleFileSystem::IsEncrypted(env, parts));

    std::ifstream in(enc, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (int shift : {1, 2, 3}) {
        // The signature starts 1 to 3 bytes before the end of the first 65,535-byte block.
        const std::string path = dir / ("setup" + std::to_string(shift) + ".exe");
        // Worked case: shift 2 writes 65,533 filler bytes, so the container's first two bytes lie
        // in the first block and the rest in the next.
        std::ofstream(path, std::ios::binary) << std::string(size_t(65535 - shift), 'M') << bytes;
        EXPECT_TRUE(vault::TVSingleFileSystem::IsEncrypted(env, path)) << shift;
    }
}

}  // namespace

namespace {

TEST(VaultDatabase, KeepConnectionHandleSharedAndInMemoryMismatch) {
    TempDir dir;
    const std::string file = dir / "tipstrove.edb";
    TVaultDatabase db(nullptr, "VaultDatabase1");
    db.SetDatabaseName("tipstrove");
    db.SetDatabaseFileName(file);
    // With KeepConnection off, the component connects for a dataset and disconnects when its last
    // dataset closes.
    db.SetKeepConnection(false);
    {
        TVaultTable t(nullptr, "CTable");
        t.SetDatabaseName("tipstrove");
        t.SetTableName("cheat");
        t.CreateTable(dbtest::CheatFields());
        t.Open();
        EXPECT_TRUE(db.Connected());
        t.Close();
        EXPECT_FALSE(db.Connected());  // its last dataset left
    }
    db.SetKeepConnection(true);
    // Open connects again explicitly, so the shared and in-memory components below find a
    // connected component.
    db.Open();

    // A component that shares the handle of a connected one with its name.
    TVaultDatabase shared(nullptr, "Shared");
    shared.SetDatabaseName("TIPSTROVE");
    // HandleShared, with a name that matches db's name apart from case, gives the same connection
    // without a file name of its own.
    shared.SetHandleShared(true);
    shared.Open();
    EXPECT_EQ(shared.Connection(), db.Connection());

    TVaultDatabase memory(nullptr, "Memory");
    memory.SetDatabaseName("memory copy");
    memory.SetDatabaseFileName(file);
    memory.SetInMemory(true);
    // The file is already connected in file mode, so asking for in-memory mode on it is refused.
    EXPECT_EQ(MessageOf([&] { memory.Open(); }),
              "TVaultDatabaseManager.ConnectDatabase - database is already open with other in-memory mode value.");
    EXPECT_FALSE(memory.Connected());
    // Only db and shared are on the connection; the refused component was not added.
    EXPECT_EQ(db.Connection()->Databases().size(), 2u);
}

}  // namespace
