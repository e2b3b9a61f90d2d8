// The rule for a source as a person gives it: which ports and addresses are taken, what the
// source then holds, and which configured source counts as the same.
#include <gtest/gtest.h>

#include "config/NewSource.h"

namespace tallowmere {
namespace {

// Blanks around the number are trimmed and leading zeros are allowed, but a sign is refused even
// when it is a plus, as are blanks between digits. 65536 and the 20-digit number must be refused
// and not wrap into the range.
TEST(NewSource, PortsFrom1To65535AreTakenEverythingElseIsRefused) {
    const struct {
        const char* Text;
        int Port;  // -1: refused
    } cases[] = {
        {"2055", 2055}, {"1", 1},   {"65535", 65535}, {" 9995 ", 9995},
        {"00080", 80},  {"0", -1},  {"65536", -1},    {"70000", -1},
        {"", -1},       {"  ", -1}, {"x1", -1},       {"20x", -1},
        {"-5", -1},     {"+5", -1}, {"2 055", -1},    {"99999999999999999999", -1},
    };
    for (const auto& c : cases) {
        const auto port = ParseSourcePort(c.Text);
        EXPECT_EQ(port ? int{*port} : -1, c.Port) << '"' << c.Text << '"';
        // The same text goes through NewSource, so the parser and the full rule cannot drift
        // apart. The address is valid, which leaves the port as the one possible reason for a
        // refusal.
        const TNewSource added = NewSource({"10.0.0.1", c.Text, ""});
        EXPECT_EQ(added.Source != nullptr, c.Port > 0) << '"' << c.Text << '"';
        if (c.Port < 0) {
            EXPECT_EQ(added.Message, "the port must be a number from 1 to 65535");
            EXPECT_TRUE(added.BadPort);
        }
    }
}

TEST(NewSource, TheSourceHoldsTheTrimmedFieldsAndIsEnabled) {
    const TNewSource added = NewSource({"  router.example ", "514", " core\t", ippTCP, fpSyslog});
    ASSERT_NE(added.Source, nullptr);
    EXPECT_EQ(added.Message, "");
    EXPECT_EQ(added.Source->Src(), "router.example");
    EXPECT_EQ(added.Source->Port(), 514);
    EXPECT_EQ(added.Source->Description(), "core");
    EXPECT_EQ(added.Source->IPProtocol(), ippTCP);
    EXPECT_EQ(added.Source->Protocol(), fpSyslog);
    EXPECT_TRUE(added.Source->Enabled());
    // A description is cut to its first 100 characters instead of being refused: 150 go in and 100
    // come out.
    EXPECT_EQ(NewSource({"10.0.0.1", "2055", std::string(150, 'd')}).Source->Description(),
              std::string(100, 'd'));
}

// Both fields are wrong here. The address is judged first, so its message is the one given and
// BadPort stays false although "0" is no valid port.
TEST(NewSource, AnEmptyAddressIsRefusedBeforeThePort) {
    const TNewSource added = NewSource({" \t", "0", "x"});
    EXPECT_EQ(added.Source, nullptr);
    EXPECT_EQ(added.Message, "the source address is empty");
    EXPECT_FALSE(added.BadPort);
}

// The cases cover each pairing of the two transports with the three families. A refusal leaves
// Source null and gives the reason in Message; an accepted source has an empty Message.
TEST(NewSource, EveryFamilyTakesUdpAndOnlySFlowRefusesTcp) {
    const struct {
        TIPProtocol Transport;
        TProtocol Family;
        bool Taken;
    } cases[] = {
        {ippUDP, fpNetFlow, true}, {ippTCP, fpNetFlow, true}, {ippUDP, fpSFlow, true},
        {ippTCP, fpSFlow, false},  {ippUDP, fpSyslog, true},  {ippTCP, fpSyslog, true},
    };
    for (const auto& c : cases) {
        const TNewSource added = NewSource({"10.0.0.1", "4739", "", c.Transport, c.Family});
        EXPECT_EQ(added.Source != nullptr, c.Taken) << int{c.Transport} << int{c.Family};
        EXPECT_EQ(added.Message, c.Taken ? "" : "sFlow is sent over UDP only, not over TCP");
    }
}

// Two sources are the same when address, port, description, transport and family all agree; letter
// case is ignored in the address and the description. The last four cases each differ from the
// first source in one field and must give -1.
TEST(NewSource, TheSameSourceIsFoundIgnoringCaseOfAddressAndDescription) {
    TNFAppConfiguration config;
    config.Append(NewSource({"Router.Example", "2055", "core"}).Source);
    config.Append(NewSource({"10.0.0.1", "2055", ""}).Source);
    const struct {
        TSourceFields Fields;
        int Index;
    } cases[] = {
        {{"router.EXAMPLE", "2055", "CORE"}, 0},
        {{"10.0.0.1", " 2055", " "}, 1},
        {{"router.example", "2055", "edge"}, -1},
        {{"router.example", "2056", "core"}, -1},
        {{"router.example", "2055", "core", ippTCP}, -1},
        {{"router.example", "2055", "core", ippUDP, fpSyslog}, -1},
    };
    for (const auto& c : cases) {
        // Candidates are built by NewSource too, so their fields are trimmed before the
        // comparison: " 2055" and " " match the source held at index 1.
        const TNewSource added = NewSource(c.Fields);
        ASSERT_NE(added.Source, nullptr);
        EXPECT_EQ(FindSameSource(config, *added.Source), c.Index) << c.Fields.Address;
    }
}

}  // namespace
}  // namespace tallowmere
