// The rule for a source as a person gives it: which ports and addresses are taken, what the
// source then holds, and which configured source counts as the same.
#include <gtest/gtest.h>

#include "config/NewSource.h"

namespace tallowmere {
namespace {

// Each text goes through ParseSourcePort and NewSource, so the two cannot come to disagree about
// which ports are taken.
TEST(NewSource, PortsFrom1To65535AreTakenEverythingElseIsRefused) {
    // Outer blanks are trimmed and leading zeros allowed ("00080" is 80), while a sign, a letter
    // or an inner blank refuses the whole text. The twenty nines exceed even an unsigned 64-bit
    // number, so a parser that wrapped round or stopped at the last digit that fits would show
    // here.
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
        // -1 can stand for a refusal because no accepted port is below 1.
        EXPECT_EQ(port ? int{*port} : -1, c.Port) << '"' << c.Text << '"';
        // The address is a good one, so a refusal here can only come from the port.
        const TNewSource added = NewSource({"10.0.0.1", c.Text, ""});
        EXPECT_EQ(added.Source != nullptr, c.Port > 0) << '"' << c.Text << '"';
        if (c.Port < 0) {
            EXPECT_EQ(added.Message, "the port must be a number from 1 to 65535");
            EXPECT_TRUE(added.BadPort);
        }
    }
}

TEST(NewSource, TheSourceHoldsTheTrimmedFieldsAndIsEnabled) {
    // Blanks and tabs around the address and the description are dropped, but nothing inside them
    // is changed.
    const TNewSource added = NewSource({"  router.example ", "514", " core\t", ippTCP, fpSyslog});
    // ASSERT rather than EXPECT: the lines below dereference the source, and a null one would end
    // the whole test program.
    ASSERT_NE(added.Source, nullptr);
    EXPECT_EQ(added.Message, "");
    EXPECT_EQ(added.Source->Src(), "router.example");
    EXPECT_EQ(added.Source->Port(), 514);
    EXPECT_EQ(added.Source->Description(), "core");
    EXPECT_EQ(added.Source->IPProtocol(), ippTCP);
    EXPECT_EQ(added.Source->Protocol(), fpSyslog);
    EXPECT_TRUE(added.Source->Enabled());
    // Exactly 100 characters are still kept whole; the next test shows 101 refused.
    EXPECT_EQ(NewSource({"10.0.0.1", "2055", std::string(100, 'd')}).Source->Description(),
              std::string(100, 'd'));
}

// A text that is no address, and a description too long to keep, are refused rather than cut or
// taken: what is stored is what the operator wrote.
TEST(NewSource, WhatIsNoAddressAndALongDescriptionAreRefused) {
    // A text of digits and dots only is judged as an IPv4 address ("10.0.0" lacks a number), other
    // text as a host name, and each gets its own message. The long name has labels of 50, 50, 50
    // and 60 characters, which with three dots make 213, so only the limit of 200 for the whole
    // refuses it. In the last case 99 letters and two characters of two bytes each make 101
    // characters.
    const struct {
        TSourceFields Fields;
        std::string Message;
    } cases[] = {
        {{"999.1.1.1", "2055", ""},
         "the source address 999.1.1.1 is not an IPv4 address (four numbers, the first 1 to 255, "
         "the others 0 to 255)"},
        {{"10.0.0", "2055", ""},
         "the source address 10.0.0 is not an IPv4 address (four numbers, the first 1 to 255, the "
         "others 0 to 255)"},
        {{"core router", "2055", ""},
         "the source address core router is neither an IPv4 or IPv6 address nor a host name "
         "(labels of letters, digits, hyphens and underscores, separated by dots)"},
        {{"router-.example", "2055", ""},
         "the source address router-.example is neither an IPv4 or IPv6 address nor a host name "
         "(labels of letters, digits, hyphens and underscores, separated by dots)"},
        {{std::string(50, 'a') + "." + std::string(50, 'b') + "." + std::string(50, 'c') + "." +
              std::string(60, 'd'),
          "2055", ""},
         "the source address " + std::string(50, 'a') + "." + std::string(50, 'b') + "." +
             std::string(50, 'c') + "." + std::string(60, 'd') + " is longer than 200 characters"},
        {{"10.0.0.1", "2055", std::string(101, 'd')},
         "the description is longer than 100 characters"},
        {{"10.0.0.1", "2055", std::string(99, 'd') + "\xC3\xB6\xC3\xB6"},
         "the description is longer than 100 characters"},
    };
    for (const auto& c : cases) {
        const TNewSource added = NewSource(c.Fields);
        EXPECT_EQ(added.Source, nullptr) << c.Fields.Address;
        EXPECT_EQ(added.Message, c.Message);
    }
    // The accepted counterparts: a name of one label, a short IPv6 form, an IPv4 address, and a
    // name with a hyphen, a digit and a closing dot.
    for (const std::string address : {"nonsense", "2001:db8::7", "10.0.0.1", "core-1.example."})
        EXPECT_NE(NewSource({address, "2055", ""}).Source, nullptr) << address;
    // 98 letters and two characters of two bytes each are 100 characters in 102 bytes: the limit
    // counts characters, so a check of the byte length would wrongly refuse this.
    EXPECT_NE(NewSource({"10.0.0.1", "2055", std::string(98, 'd') + "\xC3\xB6\xC3\xB6"}).Source,
              nullptr);
}

// Both fields are wrong here, and only the address is reported. BadPort stays false, so it marks a
// refusal made because of the port, not merely a bad port among the fields.
TEST(NewSource, AnEmptyAddressIsRefusedBeforeThePort) {
    const TNewSource added = NewSource({" \t", "0", "x"});
    EXPECT_EQ(added.Source, nullptr);
    EXPECT_EQ(added.Message, "the source address is empty");
    EXPECT_FALSE(added.BadPort);
}

TEST(NewSource, EveryFamilyTakesUdpAndOnlySFlowRefusesTcp) {
    // The table holds all six pairs of transport and family, so a change to the rule for one pair
    // cannot slip through unseen.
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
        // A source that is taken leaves the message empty, so the text is compared in both
        // outcomes.
        EXPECT_EQ(added.Message, c.Taken ? "" : "sFlow is sent over UDP only, not over TCP");
    }
}

// One address, port and transport are one source: one socket receives them.
TEST(NewSource, TheSameAddressPortAndTransportAreTheSameSourceWhateverElse) {
    TNFAppConfiguration config;
    // The order of the two Append calls sets the indexes expected below: the router is 0, the
    // plain address 1.
    config.Append(NewSource({"Router.Example", "2055", "core"}).Source);
    config.Append(NewSource({"10.0.0.1", "2055", ""}).Source);
    // Letter case, outer blanks, description and family make no difference; another address, port
    // or transport gives -1. The fourth case finds index 0 although its family is syslog.
    const struct {
        TSourceFields Fields;
        int Index;
    } cases[] = {
        {{"router.EXAMPLE", "2055", "CORE"}, 0},
        {{"10.0.0.1", " 2055", " "}, 1},
        {{"router.example", "2055", "edge"}, 0},
        {{"router.example", "2055", "core", ippUDP, fpSyslog}, 0},
        {{"router.example", "2056", "core"}, -1},
        {{"router.example", "2055", "core", ippTCP}, -1},
        {{"10.0.0.2", "2055", ""}, -1},
    };
    for (const auto& c : cases) {
        // The candidate is only compared and not appended, so the configuration stays at two
        // sources and no case affects a later one.
        const TNewSource added = NewSource(c.Fields);
        ASSERT_NE(added.Source, nullptr);
        EXPECT_EQ(FindSameSource(config, *added.Source), c.Index) << c.Fields.Address;
    }
}

}  // namespace
}  // namespace tallowmere
