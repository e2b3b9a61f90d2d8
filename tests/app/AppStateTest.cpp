#include <gtest/gtest.h>

#include "app/AppState.h"

namespace tallowmere {
namespace {

TEST(ConfigModel, ProcessWideValuesStartEmpty) {
    ASSERT_NE(AppConfiguration, nullptr);
    EXPECT_EQ(AppConfiguration->Count(), 0);
    EXPECT_FALSE(StopRequested.load());
}

}  // namespace
}  // namespace tallowmere
