// Every window test runs in a folder that holds a small issue, since the
// main window opens the issue tables from the current directory.
#include <gtest/gtest.h>

#include <memory>

#include "issue_support.h"

namespace {

class IssueEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        folder_ = std::make_unique<apptest::IssueFolder>(
            apptest::NumberedEntries("PC Cheat", 3), apptest::NumberedEntries("Walkthrough", 2),
            apptest::NumberedEntries("Console Cheat", 2));
    }
    void TearDown() override { folder_.reset(); }

private:
    std::unique_ptr<apptest::IssueFolder> folder_;
};

const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new IssueEnvironment);

}  // namespace
