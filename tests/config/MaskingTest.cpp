// The connection-string password is shown only as a mask and merged back on leaving the box.
#include <gtest/gtest.h>

#include <random>

#include "config/Masking.h"

namespace tallowmere {
namespace {

TEST(Masking, ShowingTable) {
    const std::pair<const char*, const char*> Cases[] = {
        {"Driver=X;PWD=secret;Server=s;Database=d", "Driver=X; Server=s; Database=d; PWD=********"},
        {"Uid=u;Pwd=first;Password=second", "Uid=u; PWD=********"},
        {"Uid=u;PWD=", "Uid=u"},
        {"Uid=u;PWD= ;Password=late", "Uid=u"},
        {"a;;b", "a; ; b"},
        {"Uid=u;  pwd  = x ", "Uid=u; PWD=********"},
        {"PWD=x", "PWD=********"},
        {"", ""},
        {"Uid=u;PWDX=x", "Uid=u; PWDX=x"},
        {"Uid=u;PWD", "Uid=u; PWD"},
    };
    for (const auto& [Held, Shown] : Cases) EXPECT_EQ(MaskConnectionString(Held), Shown) << Held;
}

TEST(Masking, LeavingTheBoxTable) {
    struct TCase {
        const char* Edited;
        const char* Held;
        const char* NewHeld;
        const char* Display;
    };
    const std::string Mask31(31, '*');
    const std::string Edit31 = "Uid=u; PWD=" + Mask31;
    const std::string Held31 = "Uid=u; PWD=" + Mask31;
    const std::string Edit30 = "Uid=u; PWD=" + std::string(30, '*');
    const TCase Cases[] = {
        {"Uid=u; PWD=new", "Uid=u;PWD=old", "Uid=u; PWD=new", "Uid=u; PWD=********"},
        {"Uid=u; PWD=********", "Uid=u;PWD=old", "Uid=u; PWD=old", "Uid=u; PWD=********"},
        {"Uid=u; PWD=", "Uid=u;PWD=old", "Uid=u; PWD=old", "Uid=u; PWD=********"},
        {"Uid=u; Password=***", "Uid=u;PWD=old", "Uid=u; PWD=old", "Uid=u; PWD=********"},
        {Edit30.c_str(), "Uid=u;PWD=old", "Uid=u; PWD=old", "Uid=u; PWD=********"},
        {Edit31.c_str(), "Uid=u;PWD=old", Held31.c_str(), "Uid=u; PWD=********"},
        {"Uid=u", "Uid=u;PWD=old", "Uid=u", "Uid=u"},
        {"PWD=********; Uid=u", "Uid=u;PWD=old", "Uid=u; PWD=old", "Uid=u; PWD=********"},
        {"Uid=u; PWD=********", "Uid=u;Pwd=first;Password=second", "Uid=u; PWD=first",
         "Uid=u; PWD=********"},
        {"a; ; b", "a;;b", "a; b", "a; b"},
        {"Uid=u; PWD=a; Password=b", "", "Uid=u; PWD=a", "Uid=u; PWD=********"},
        {"Uid=u; PWD=********", "Uid=u", "Uid=u", "Uid=u"},
        {"Uid=u;  pwd  = x ", "", "Uid=u; PWD=x", "Uid=u; PWD=********"},
    };
    for (const TCase& Case : Cases) {
        const TUnmaskedConnectionString Result = UnmaskConnectionString(Case.Edited, Case.Held);
        EXPECT_EQ(Result.Held, Case.NewHeld) << Case.Edited;
        EXPECT_EQ(Result.Display, Case.Display) << Case.Edited;
    }
}

TEST(Masking, NormalFormIsStable) {
    for (const std::string Held : {"Driver=X; Uid=u; PWD=old", "Driver=X; Uid=u", "PWD=x"}) {
        const TUnmaskedConnectionString Result =
            UnmaskConnectionString(MaskConnectionString(Held), Held);
        EXPECT_EQ(Result.Held, Held);
    }
}

// A password holding ";" is stored as a quoted item, so that it is found and masked again whole;
// one holding a double quote is read whole as it is.
TEST(Masking, PasswordsWithSeparatorsOrQuotesSurvive) {
    const std::pair<const char*, const char*> Cases[] = {
        {"Uid=u;\"PWD=a;b\"", "a;b"},
        {"Uid=u; PWD=x\"y", "x\"y"},
        {"Uid=u;\"PWD=q\\\"; r\"", "q\"; r"},
        {"Uid=u; PWD=a\\\"b", "a\\\"b"},
        {"\"PWD=;\"", ";"},
    };
    for (const auto& [Edited, Password] : Cases) {
        SCOPED_TRACE(Edited);
        const TUnmaskedConnectionString First = UnmaskConnectionString(Edited, "");
        EXPECT_EQ(ExtractPassword(First.Held), Password) << First.Held;
        EXPECT_TRUE(First.Display.ends_with("PWD=********"));
        EXPECT_EQ(MaskConnectionString(First.Held), First.Display);
        const TUnmaskedConnectionString Again = UnmaskConnectionString(First.Display, First.Held);
        EXPECT_EQ(Again.Held, First.Held);
        EXPECT_EQ(ExtractPassword(Again.Held), Password);
    }
}

TEST(Masking, ExtractPasswordTable) {
    const std::pair<const char*, const char*> Cases[] = {
        {"Uid=u;PWD= s3 ;Password=t", "s3"},
        {"Password=t;PWD=u", "t"},
        {"Uid=u", ""},
        {"", ""},
        {"PWD", ""},
    };
    for (const auto& [Text, Password] : Cases) EXPECT_EQ(ExtractPassword(Text), Password) << Text;
}

}  // namespace
}  // namespace tallowmere

namespace tallowmere {
namespace {

// Leaving the box unchanged twice changes nothing the second time, and keeps the password the
// first time, for held texts made of any mix of these pieces. (Double quotes are left out: by
// the rules of the split, the blank that joins the items takes away a quoted item's quoting.)
TEST(Masking, NormalFormIsReachedInOneStepForAnyText) {
    static constexpr std::string_view Pieces[] = {"PWD=", "Password =", "Uid=u", ";", "; ", "\\",
                                                  "=",    "*",          "a",     " ", "pw", "\t"};
    std::mt19937 Random(4242);
    std::uniform_int_distribution<std::size_t> Pick(0, std::size(Pieces) - 1);
    std::uniform_int_distribution<int> Count(0, 10);
    for (int Round = 0; Round < 3000; ++Round) {
        std::string Held;
        for (int I = Count(Random); I > 0; --I) Held += Pieces[Pick(Random)];
        const std::string Normal = UnmaskConnectionString(MaskConnectionString(Held), Held).Held;
        const std::string Again = UnmaskConnectionString(MaskConnectionString(Normal), Normal).Held;
        ASSERT_EQ(Again, Normal) << Held;
        EXPECT_EQ(MaskConnectionString(Normal).find("PWD=********") != std::string::npos,
                  !ExtractPassword(Held).empty())
            << Held;
    }
}

}  // namespace
}  // namespace tallowmere
