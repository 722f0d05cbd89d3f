// The dataset tests read and write date-times as text in one fixed format,
// whatever the locale of the machine that runs them.
#include "db/variant.h"

#include <gtest/gtest.h>

namespace {

class GermanDates : public ::testing::Environment {
public:
    void SetUp() override {
        platform::DateTimeFormat f;
        f.dateFormat = "%d.%m.%Y";
        f.timeFormat = "%H:%M:%S";
        db::DefaultFormatSettings().SetDateTimeFormat(f);
    }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new GermanDates);

}  // namespace
