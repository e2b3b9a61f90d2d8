// The BMP and BGP readers: what they read of sound messages, and that every malformed one is
// refused with its reason, never read beyond its bytes (the sanitizer build checks that), and
// still withdraws what a message with broken path attributes announced.
#include <gtest/gtest.h>

#include "enrichment/bmp/BmpMessage.h"
#include "tests/bmp/BmpBuilder.h"

namespace tallowmere::bmp {
namespace {

using namespace build;

std::vector<std::string> Texts(const std::vector<TPrefix>& prefixes) {
    std::vector<std::string> out;
    for (const auto& prefix : prefixes) out.push_back(prefix.ToString());
    return out;
}

struct TSoundCase {
    const char* Name;
    TBytes Update;
    bool TwoByteAs;
    std::vector<std::string> Announced;
    std::vector<std::string> Withdrawn;
    std::vector<std::uint32_t> Path;
    std::string NextHop;  // of the first announced prefix
};

TEST(BgpUpdateReader, ReadsWhatSoundUpdatesSay) {
    const TSoundCase cases[] = {
        {"IPv4 NLRI, 4-byte path",
         Update({}, Join({Origin(), AsPath({65001, 4200000002}), NextHop("192.0.2.9")}),
                Prefixes({"10.0.0.0/24", "10.1.0.0/16"})),
         false,
         {"10.0.0.0/24", "10.1.0.0/16"},
         {},
         {65001, 4200000002},
         "192.0.2.9"},
        {"2-byte path (A flag)",
         Update({}, Join({AsPath({65001, 65002}, 2), NextHop("192.0.2.9")}),
                Prefixes({"10.2.0.0/15"})),
         true,
         {"10.2.0.0/15"},
         {},
         {65001, 65002},
         "192.0.2.9"},
        {"2-byte path with AS_TRANS and AS4_PATH",
         Update({},
                Join({AsPath({65001, 23456, 23456}, 2), As4Path({4200000001, 4200000002}),
                      NextHop("192.0.2.9")}),
                Prefixes({"10.3.0.0/24"})),
         true,
         {"10.3.0.0/24"},
         {},
         {65001, 4200000001, 4200000002},
         "192.0.2.9"},
        {"a 4-byte path although the A flag says 2 bytes",
         Update({}, Join({AsPath({65001, 65002, 65003}, 4), NextHop("192.0.2.9")}),
                Prefixes({"10.4.0.0/24"})),
         true,
         {"10.4.0.0/24"},
         {},
         {65001, 65002, 65003},
         "192.0.2.9"},
        {"AS_SET flattened, confederation left out",
         Update({},
                Join({Attribute(2, Join({Segment({65010}, 4, 3), Segment({65001}),
                                         Segment({65005, 65006}, 4, 1)})),
                      NextHop("192.0.2.9")}),
                Prefixes({"10.5.0.0/24"})),
         false,
         {"10.5.0.0/24"},
         {},
         {65001, 65005, 65006},
         "192.0.2.9"},
        {"bits past the length are cleared",
         Update({}, Join({AsPath({65001}), NextHop("192.0.2.9")}), TBytes{20, 10, 6, 0xff}),
         false,
         {"10.6.240.0/20"},
         {},
         {65001},
         "192.0.2.9"},
        {"IPv6 by MP_REACH_NLRI with a link-local next hop",
         Update({},
                Join({AsPath({65001, 65003}),
                      MpReach("2001:db8::9", Prefixes({"2001:db8:1::/48", "::/0"}), "fe80::1")}),
                {}),
         false,
         {"2001:db8:1::/48", "::/0"},
         {},
         {65001, 65003},
         "2001:db8::9"},
        {"IPv4 and IPv6 withdrawn",
         Update(Prefixes({"10.0.0.0/24"}), MpUnreach(Prefixes({"2001:db8:1::/48"})), {}),
         false,
         {},
         {"10.0.0.0/24", "2001:db8:1::/48"},
         {},
         ""},
        {"another SAFI is skipped",
         Update({}, Join({AsPath({65001}), Attribute(15, TBytes{0, 2, 128, 0}, 0x80)}), {}),
         false,
         {},
         {},
         {65001},
         ""},
        {"End-of-RIB", Update({}, {}, {}), false, {}, {}, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TBgpUpdate update;
        EXPECT_EQ(ReadBgpUpdate(c.Update, c.TwoByteAs, update), "");
        EXPECT_EQ(Texts(update.Announced), c.Announced);
        EXPECT_EQ(Texts(update.Withdrawn), c.Withdrawn);
        EXPECT_EQ(update.Attributes.AsPath, c.Path);
        EXPECT_EQ(update.Attributes.OriginAs, c.Path.empty() ? 0 : c.Path.back());
        if (!update.Announced.empty()) {
            EXPECT_EQ(update.NextHopOf(update.Announced[0]).ToString(), c.NextHop);
        }
    }
}

struct TMalformedCase {
    const char* Name;
    TBytes Message;
    std::string Error;  // a part of the reason
    std::vector<std::string> Withdrawn;
};

TBytes WithLength(TBytes message, std::size_t at, std::uint16_t value) {
    message[at] = static_cast<std::uint8_t>(value >> 8);
    message[at + 1] = static_cast<std::uint8_t>(value);
    return message;
}

TEST(BgpUpdateReader, RefusesMalformedUpdatesWithTheirReason) {
    const TBytes good =
        Update({}, Join({AsPath({65001}), NextHop("192.0.2.9")}), Prefixes({"10.0.0.0/24"}));
    const TMalformedCase cases[] = {
        {"no marker", Join({TBytes{0}, TBytes(good.begin() + 1, good.end())}), "marker", {}},
        {"BGP length past the bytes",
         WithLength(good, 16, static_cast<std::uint16_t>(good.size() + 1)),
         "is not the",
         {}},
        {"not an UPDATE", BgpMessage(4, {}), "not an UPDATE", {}},
        {"withdrawn length past the message", WithLength(good, 19, 200), "run past", {}},
        {"attribute length past the message", WithLength(good, 21, 200), "run past", {}},
        {"withdrawn prefix of 33 bits",
         Update(TBytes{33, 10, 0, 0, 0, 0}, {}, {}),
         "withdrawn prefix",
         {}},
        {"NLRI cut short",
         Update({}, Join({AsPath({65001}), NextHop("192.0.2.9")}), TBytes{24, 10, 0}),
         "NLRI",
         {}},
        {"an attribute past the attributes",
         Update({}, Join({AsPath({65001}), TBytes{0x40, 3, 9, 1, 2}}), Prefixes({"10.0.0.0/24"})),
         "past the attributes",
         {"10.0.0.0/24"}},
        {"AS_PATH count past its segment",
         Update({}, Join({Attribute(2, TBytes{2, 5, 0, 0, 0xfd, 0xe9}), NextHop("192.0.2.9")}),
                Prefixes({"10.0.0.0/24"})),
         "AS_PATH",
         {"10.0.0.0/24"}},
        {"NEXT_HOP of 3 bytes",
         Update({}, Join({AsPath({65001}), Attribute(3, TBytes{1, 2, 3})}),
                Prefixes({"10.0.0.0/24"})),
         "NEXT_HOP",
         {"10.0.0.0/24"}},
        {"MP_REACH_NLRI next hop past the attribute",
         Update({}, Attribute(14, TBytes{0, 2, 1, 40, 0x20, 0x01}, 0x80), {}),
         "MP_REACH_NLRI",
         {}},
        {"MP_REACH_NLRI prefix of 129 bits",
         Update({}, MpReach("2001:db8::9", TBytes{129, 0x20, 0x01}), {}),
         "MP_REACH_NLRI",
         {}},
        {"MP_UNREACH_NLRI of 2 bytes",
         Update({}, Attribute(15, TBytes{0, 2}, 0x80), {}),
         "MP_UNREACH_NLRI",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TBgpUpdate update;
        const std::string error = ReadBgpUpdate(c.Message, false, update);
        EXPECT_NE(error.find(c.Error), std::string::npos) << error;
        EXPECT_TRUE(update.Announced.empty());
        EXPECT_EQ(Texts(update.Withdrawn), c.Withdrawn);
    }
}

// Every cut of every kind of message is refused (its lengths no longer add up) and never read
// past; the sanitizer build would stop at a read beyond the copy of exactly that many bytes.
TEST(BmpMessageReader, RefusesEveryTruncation) {
    const TBytes peer = PeerHeader("192.0.2.2", 65001);
    const TBytes messages[] = {
        Initiation("edge-1"),
        Termination(),
        PeerUp(peer, 65001),
        PeerDown(peer),
        Statistics(peer),
        AnnounceV4(peer, {"10.0.0.0/24"}, {65001, 65002}, "192.0.2.9"),
        AnnounceV6(peer, {"2001:db8::/32"}, {65001}, "2001:db8::9"),
    };
    for (const TBytes& message : messages) {
        TBmpMessage read;
        ASSERT_EQ(ReadBmpMessage(message, read), "");
        for (std::size_t cut = 0; cut < message.size(); ++cut) {
            const TBytes part(message.begin(), message.begin() + static_cast<std::ptrdiff_t>(cut));
            EXPECT_NE(ReadBmpMessage(part, read), "")
                << "type " << int(message[5]) << " cut at " << cut;
            // With the header's length made to match, the body itself is too short.
            if (cut >= 6 + 42 && message[5] != 4 && message[5] != 5) {
                TBytes fixed = part;
                fixed[1] = 0;
                fixed[2] = 0;
                fixed[3] = static_cast<std::uint8_t>(cut >> 8);
                fixed[4] = static_cast<std::uint8_t>(cut);
                EXPECT_NE(ReadBmpMessage(fixed, read), "")
                    << "type " << int(message[5]) << " cut at " << cut;
            }
        }
    }
}

TEST(BmpMessageReader, ReadsTheMessagesOfASession) {
    TBmpMessage read;
    ASSERT_EQ(ReadBmpMessage(Initiation("edge-1"), read), "");
    EXPECT_EQ(read.Type, TBmpType::Initiation);
    EXPECT_EQ(read.Text, "edge-1");

    ASSERT_EQ(ReadBmpMessage(PeerDown(PeerHeader("2001:db8::2", 65002, 0x40)), read), "");
    EXPECT_EQ(read.Type, TBmpType::PeerDown);
    EXPECT_EQ(read.Peer.ToString(), "peer 2001:db8::2 AS 65002 (post-policy)");
    EXPECT_EQ(read.Text, "the peer closed the session without a notification");

    ASSERT_EQ(ReadBmpMessage(AnnounceV4(PeerHeader("0.0.0.0", 65000, 0, 3), {"10.0.0.0/8"}, {65001},
                                        "192.0.2.9"),
                             read),
              "");
    EXPECT_EQ(read.Peer.Rib(), TRibKind::LocRib);
    EXPECT_EQ(Texts(read.Update.Announced), std::vector<std::string>{"10.0.0.0/8"});

    EXPECT_NE(ReadBmpMessage(Bmp(9, {}), read).find("unknown BMP message type 9"),
              std::string::npos);
    TBytes v2 = Initiation("x");
    v2[0] = 2;
    EXPECT_NE(ReadBmpMessage(v2, read).find("version 2"), std::string::npos);
    TBytes badOpen = PeerUp(PeerHeader("192.0.2.2", 1), 1);
    badOpen[6 + 42 + 20 + 18] = 2;  // the first OPEN is not an OPEN
    EXPECT_NE(ReadBmpMessage(badOpen, read).find("OPEN"), std::string::npos);
}

}  // namespace
// A Peer Up's two OPENs: the routes of a family carry path identifiers where the router's OPEN
// (the first) receives them (1 or 3) and the peer's sends them (2 or 3), RFC 7911 section 4.
TEST(BmpMessageReader, APeerUpTellsTheFamiliesWhoseRoutesCarryPathIdentifiers) {
    struct TCase {
        std::uint8_t SentV4, ReceivedV4, SentV6, ReceivedV6;
        std::uint8_t PathIds;
    };
    const TCase cases[] = {
        {3, 2, 0, 0, PathIdsV4},
        {2, 1, 0, 0, 0},
        {1, 3, 0, 0, PathIdsV4},
        {0, 0, 1, 2, PathIdsV6},
        {1, 2, 3, 3, PathIdsV4 | PathIdsV6},
        {1, 1, 2, 2, 0},
        {3, 0, 0, 3, 0},
        {0, 0, 0, 0, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.SentV4) + "/" + std::to_string(c.ReceivedV4) + " " +
                     std::to_string(c.SentV6) + "/" + std::to_string(c.ReceivedV6));
        TBmpMessage read;
        ASSERT_EQ(ReadBmpMessage(PeerUp(PeerHeader("192.0.2.2", 1), 1, c.SentV4, c.ReceivedV4,
                                        c.SentV6, c.ReceivedV6),
                                 read),
                  "");
        EXPECT_EQ(read.PathIds, c.PathIds);
    }
}

// Where the peer sends path identifiers, each withdrawn route and NLRI of that family starts with
// its 4-byte identifier (RFC 7911 section 3); a family without them is read as before.
TEST(BgpUpdateReader, ReadsThePathIdentifiersOfTheFamiliesThatCarryThem) {
    struct TCase {
        const char* Name;
        TBytes Update;
        std::uint8_t PathIds;
        std::vector<std::string> Announced, Withdrawn;
    };
    const TCase cases[] = {
        {"IPv4 NLRI and withdrawn routes",
         Update(Paths({{9, "10.1.0.0/16"}}),
                Join({Origin(), AsPath({65001}), NextHop("192.0.2.9")}),
                Paths({{1, "10.0.0.0/24"}, {2, "10.0.0.0/24"}})),
         PathIdsV4,
         {"10.0.0.0/24 path 1", "10.0.0.0/24 path 2"},
         {"10.1.0.0/16 path 9"}},
        {"IPv6 by MP_REACH_NLRI and MP_UNREACH_NLRI",
         Update({},
                Join({Origin(), AsPath({65001}),
                      MpReach("2001:db8::9", Paths({{5, "2001:db8:1::/48"}, {0xffffffff, "::/0"}})),
                      MpUnreach(Paths({{6, "2001:db8:2::/48"}}))}),
                {}),
         PathIdsV6,
         {"2001:db8:1::/48 path 5", "::/0 path 4294967295"},
         {"2001:db8:2::/48 path 6"}},
        {"IPv6 with identifiers, IPv4 without",
         Update(Prefixes({"10.1.0.0/16"}),
                Join({AsPath({65001}), NextHop("192.0.2.9"),
                      MpReach("2001:db8::9", Paths({{4, "2001:db8::/32"}}))}),
                Prefixes({"10.0.0.0/8"})),
         PathIdsV6,
         {"2001:db8::/32 path 4", "10.0.0.0/8"},
         {"10.1.0.0/16"}},
        {"both families",
         Update({}, Join({AsPath({65001}), MpReach("2001:db8::9", Paths({{3, "2001:db8::/32"}}))}),
                Paths({{8, "10.3.0.0/16"}})),
         PathIdsV4 | PathIdsV6,
         {"2001:db8::/32 path 3", "10.3.0.0/16 path 8"},
         {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TBgpUpdate update;
        EXPECT_EQ(ReadBgpUpdate(c.Update, false, update, c.PathIds), "");
        EXPECT_EQ(update.PathIds, c.PathIds);
        EXPECT_EQ(Texts(update.Announced), c.Announced);
        EXPECT_EQ(Texts(update.Withdrawn), c.Withdrawn);
    }
    // A prefix cut inside its identifier, or an identifier with no length after it.
    TBgpUpdate update;
    EXPECT_NE(
        ReadBgpUpdate(Update({}, Join({AsPath({65001}), NextHop("192.0.2.9")}), TBytes{0, 0, 1}),
                      false, update, PathIdsV4),
        "");
    EXPECT_TRUE(update.Announced.empty());
    EXPECT_NE(ReadBgpUpdate(Update(TBytes{0, 0, 0, 1}, {}, {}), false, update, PathIdsV4), "");
    EXPECT_TRUE(update.Withdrawn.empty());
}

}  // namespace tallowmere::bmp
