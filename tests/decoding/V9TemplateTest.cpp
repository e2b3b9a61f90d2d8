// NetFlow V9 templates and options templates, the field vocabulary and the template list.
#include <gtest/gtest.h>

#include "V9Builders.h"
#include "decoding/templates/TNetFlowV9Template.h"
#include "decoding/templates/TNetFlowV9TemplateList.h"
#include "decoding/templates/V9FieldTypes.h"

namespace tallowmere {
namespace {

using namespace test;

// Follows template records from their wire bytes to the list that stores them. ParseTemplate
// builds one ordinary record and has Create parse it; the options template tests call Create
// themselves with true. Create returns an empty pointer for a record it refuses, otherwise a
// template whose fields got their names, widths and presentations from the vocabulary. The list
// then takes ownership, finds templates by ID and gives the stored ones serial numbers.
std::unique_ptr<TNetFlowV9Template> ParseTemplate(const TTemplateSpec& spec) {
    TDatagramBuilder b;
    AddTemplateRecord(b, spec);
    const auto bytes = b.Build();
    // The bytes are local and gone once this returns, so the template has to hold copies of what
    // it needs from them.
    return TNetFlowV9Template::Create(TBigEndianReader(bytes, bytes.size()), false);
}

TEST(V9Template, TemplateRecordGivesNamesWidthsAndSizes) {
    const auto tpl = ParseTemplate({256, {{8, 4}, {12, 4}, {1, 4}}});
    ASSERT_TRUE(tpl);
    EXPECT_EQ(tpl->TemplateId(), 256);
    // Two different sizes: the record itself takes 4 + 3 x 4 = 16 bytes in the template flowset,
    // while the data it describes takes 4 + 4 + 4 = 12 bytes per record.
    EXPECT_EQ(tpl->TemplateLength(), 16);
    EXPECT_EQ(tpl->TotalFldSize(), 12u);
    const THeaderList expected = {{"IPV4_SRC_ADDR", 15, TFieldKind::fkIPv4},
                                  {"IPV4_DST_ADDR", 15, TFieldKind::fkIPv4},
                                  {"IN_BYTES", 10, TFieldKind::fkDecimal, 4}};
    EXPECT_EQ(tpl->Headers(), expected);
    EXPECT_EQ(tpl->Count(), 3);
    EXPECT_EQ(tpl->GetField(0)->Presentation, TV9Presentation::vpIPv4);
    // GetField answers an index outside 0 to Count() - 1 with a null pointer.
    EXPECT_FALSE(tpl->GetField(-1));
    EXPECT_FALSE(tpl->GetField(3));
}

// A specifier as sent, type and length, with what the vocabulary should make of it.
struct FieldCase {
    std::uint16_t type, length;
    const char* name;
    int width;
    TV9Presentation presentation;
};

TEST(V9Template, FieldsTakeNameWidthAndPresentationFromTheVocabulary) {
    using enum TV9Presentation;
    // A decimal width by size is the number of digits of the largest value: 3 for 1 byte, 5 for 2,
    // 8 for 3 (16777215), 10 for 4 and 20 for 8. Hex takes two characters per byte, so 3 bytes
    // give 6. A type without a name is decimal up to 8 bytes and hex in the 12-byte case.
    const FieldCase cases[] = {
        {1, 8, "IN_BYTES", 20, vpDecimal},  // width by size
        {1, 3, "IN_BYTES", 8, vpDecimal},
        {7, 4, "L4_SRC_PORT", 5, vpDecimal},  // the table's width, whatever the length
        {21, 4, "LAST_SWITCHED", 14, vpTimestamp},
        {27, 16, "IPV6_SRC_ADDR", 39, vpIPv6},
        {56, 6, "SRC_MAC", 17, vpMac},
        {61, 1, "DIRECTION", 7, vpEnum},
        {70, 3, "MPLS_LABEL_1", 6, vpHex},
        {79, 3, "MPLS_LABEL_10", 6, vpHex},
        {65, 2, "RESERVED_65", 5, vpDecimal},
        {127, 1, "RESERVED_127", 3, vpDecimal},
        {82, 16, "IF_NAME", 16, vpText},  // no width from the table: its bytes
        {82, 0, "IF_NAME", 0, vpText},
        {104, 16, "LAYER_2_PACKET_SECTION_DATA", 32, vpHex},  // twice its bytes
        {1, 12, "IN_BYTES", 12, vpDecimal},
        // Above 127: the information elements exporters send.
        {130, 4, "exporterIPv4Address", 15, vpIPv4},
        {131, 16, "exporterIPv6Address", 39, vpIPv6},
        {136, 1, "flowEndReason", 3, vpDecimal},
        {152, 8, "flowStartMilliseconds", 20, vpDecimal},
        {225, 4, "postNATSourceIPv4Address", 15, vpIPv4},
        {227, 2, "postNAPTSourceTransportPort", 5, vpDecimal},
        {234, 4, "ingressVRFID", 10, vpDecimal},
        {323, 8, "observationTimeMilliseconds", 20, vpDecimal},
        // Types without a name, and types whose low byte has one: never confused.
        {264, 4, "FIELD_264", 10, vpDecimal},
        {300, 8, "FIELD_300", 20, vpDecimal},
        {40000, 12, "FIELD_40000", 24, vpHex},
        {255, 0, "FIELD_255", 0, vpDecimal},
    };
    for (const FieldCase& c : cases) {
        const auto tpl = ParseTemplate({300, {{c.type, c.length}}});
        ASSERT_TRUE(tpl);
        const TNetFlowV9TemplateField& f = *tpl->GetField(0);
        EXPECT_EQ(f.FieldName, c.name) << c.type;
        // The message adds the length because some types, such as 1 and 82, stand in the table
        // with several lengths.
        EXPECT_EQ(f.CharSize, c.width) << c.type << "/" << c.length;
        EXPECT_EQ(f.Presentation, c.presentation) << c.type;
        EXPECT_EQ(f.FieldType, c.type);
        EXPECT_EQ(f.ByteSize, c.length);
    }
}

TEST(V9Template, LengthsAboveByteRangeAreKeptWhole) {
    const auto tpl = ParseTemplate({256, {{82, 300}, {1, 4}}});
    ASSERT_TRUE(tpl);
    // Kept in a single byte, 300 would become 300 - 256 = 44 and the record size 48 instead of
    // 304, which would cut the data flowset at the wrong places.
    EXPECT_EQ(tpl->GetField(0)->ByteSize, 300);
    EXPECT_EQ(tpl->TotalFldSize(), 304u);
}

TEST(V9Template, TwoFieldsOfOneTypeGiveTwoHeaders) {
    const auto tpl = ParseTemplate({256, {{8, 4}, {8, 4}}});
    // Equal names are neither merged nor renamed: values and headers are matched by position, so
    // each field needs its own header.
    EXPECT_EQ(tpl->Headers(), (THeaderList{{"IPV4_SRC_ADDR", 15, TFieldKind::fkIPv4},
                                           {"IPV4_SRC_ADDR", 15, TFieldKind::fkIPv4}}));
}

TEST(V9Template, EmptyTemplatesHaveNoFields) {
    const auto tpl = ParseTemplate({256, {}});
    // A template without fields is accepted, which sets it apart from a refused record, for which
    // Create returns nothing.
    ASSERT_TRUE(tpl);
    EXPECT_EQ(tpl->TemplateLength(), 4);
    EXPECT_EQ(tpl->TotalFldSize(), 0u);
    EXPECT_TRUE(tpl->Headers().empty());

    TDatagramBuilder b;
    // An options template starts with three 16-bit values, the ID, the scope length and the option
    // length, hence 6 bytes and not 4.
    b.U16(257).U16(0).U16(0);
    const auto bytes = b.Build();
    const auto opt = TNetFlowV9Template::Create(TBigEndianReader(bytes, bytes.size()), true);
    ASSERT_TRUE(opt);
    EXPECT_EQ(opt->TemplateLength(), 6);
    EXPECT_EQ(opt->Count(), 0);
}

TEST(V9Template, OptionsTemplateListsScopesFirst) {
    TDatagramBuilder b;
    // The 4 and the 8 after the ID are lengths in bytes, not field counts: one scope specifier and
    // two option specifiers. The record takes 6 + 4 + 8 = 18 bytes.
    b.U16(260).U16(4).U16(8).U16(1).U16(4).U16(34).U16(4).U16(35).U16(1);
    const auto bytes = b.Build();
    const auto tpl = TNetFlowV9Template::Create(TBigEndianReader(bytes, bytes.size()), true);
    ASSERT_TRUE(tpl);
    EXPECT_EQ(tpl->TemplateId(), 260);
    EXPECT_EQ(tpl->TemplateLength(), 18);
    EXPECT_EQ(tpl->TotalFldSize(), 9u);
    // The name column is 13 wide, the length of DETERMINISTIC.
    const THeaderList expected = {{"Scope: SYSTEM", 10, TFieldKind::fkDecimal, 4},
                                  {"SAMPLING_INTERVAL", 10, TFieldKind::fkDecimal, 4},
                                  {"SAMPLING_ALGORITHM", 13, TFieldKind::fkName}};
    EXPECT_EQ(tpl->Headers(), expected);
}

TEST(V9Template, ScopeNames) {
    const std::pair<std::uint16_t, const char*> cases[] = {
        {1, "Scope: SYSTEM"},   {2, "Scope: INTERFACE"},
        {3, "Scope: LINECARD"}, {4, "Scope: NETFLOW_CACHE"},
        {5, "Scope: TEMPLATE"}, {0, "Scope: 0"},
        {6, "Scope: 6"},        {1025, "Scope: 1025"},
    };
    // Types 0 and 6 lie just outside the named range and show their number. 1025 is 0x0401, whose
    // low byte is 1: it must not be taken for SYSTEM.
    for (const auto& [type, name] : cases) EXPECT_EQ(V9ScopeName(type), name);
}

TEST(V9Template, RecordsReachingBeyondTheirBytesAreRefused) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool opt;
    };
    // The first case announces 3 specifiers, 12 bytes, and brings 4. 0xFFFC is a multiple of 4, so
    // that case fails for its reach alone. In the last one the 5 announced bytes are present, but
    // 5 is not a multiple of 4.
    const Case cases[] = {
        {"field count beyond the bytes", TDatagramBuilder().U16(256).U16(3).U16(8).U16(4).Build(),
         false},
        {"header cut", TDatagramBuilder().U16(256).U8(0).Build(), false},
        {"options scope beyond", TDatagramBuilder().U16(256).U16(8).U16(0).U16(1).U16(4).Build(),
         true},
        {"options length beyond", TDatagramBuilder().U16(256).U16(0).U16(0xFFFC).Build(), true},
        {"scope length not a whole specifier",
         TDatagramBuilder().U16(256).U16(5).U16(0).U16(1).U16(4).U8(0).Build(), true},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(TNetFlowV9Template::Create(TBigEndianReader(c.bytes, c.bytes.size()), c.opt))
            << c.name;
}

TEST(V9TemplateList, ANewTemplateReplacesTheOneWithItsId) {
    TNetFlowV9TemplateList list;
    list.AddTemplate(ParseTemplate({256, {{8, 4}}}));
    list.AddTemplate(ParseTemplate({257, {{12, 4}}}));
    list.AddTemplate(ParseTemplate({256, {{1, 8}, {2, 8}}}));
    ASSERT_EQ(list.Count(), 2);
    // The new 256 does not take the old one's place: the old one is removed and the new one goes
    // to the end, so 257 moves up to index 0.
    EXPECT_EQ(list.Templates(0)->TemplateId(), 257);
    EXPECT_EQ(list.Templates(1)->TemplateId(), 256);
    EXPECT_EQ(list.GetTemplate(256)->TotalFldSize(), 16u);
    EXPECT_FALSE(list.GetTemplate(258));
    EXPECT_FALSE(list.Templates(2));
    list.Clear();
    EXPECT_FALSE(list.GetTemplate(256));
}

TEST(V9TemplateList, ASharedTemplateOutlivesItsReplacementAndTheClear) {
    // Data flowsets are decoded on other threads while the receiver may learn a template anew.
    TNetFlowV9TemplateList list;
    list.AddTemplate(ParseTemplate({256, {{8, 4}}}));
    const auto shared = list.ShareTemplate(256);
    // Sharing hands out the stored object itself, not a copy.
    ASSERT_EQ(shared.get(), list.GetTemplate(256));
    list.AddTemplate(ParseTemplate({256, {{1, 8}, {2, 8}}}));
    list.Clear();
    // The holder still sees the old layout of one 4-byte field, although the list has replaced and
    // then dropped that ID.
    EXPECT_EQ(shared->Count(), 1);
    EXPECT_EQ(shared->TotalFldSize(), 4u);
    EXPECT_FALSE(list.ShareTemplate(256));
}

TEST(V9TemplateList, ManyIdsKeepReplaceNewestLastWithSerialsAndFieldCount) {
    TNetFlowV9TemplateList list;
    for (std::uint16_t id = 1000; id < 4000; ++id) list.AddTemplate(ParseTemplate({id, {{8, 4}}}));
    // Taken before the replacement, since the list answers with the serial of the template
    // currently stored under the ID.
    const std::uint64_t before = list.Serial(1500);
    list.AddTemplate(ParseTemplate({1500, {{8, 4}, {12, 4}, {2, 4}}}));
    ASSERT_EQ(list.Count(), 3000);
    EXPECT_EQ(list.Templates(0)->TemplateId(), 1000);
    // Index 500 held ID 1500; with that one moved to the end, 1501 and the IDs after it each move
    // up by one.
    EXPECT_EQ(list.Templates(500)->TemplateId(), 1501);
    EXPECT_EQ(list.Templates(2999)->TemplateId(), 1500);
    EXPECT_EQ(list.GetTemplate(1500)->Count(), 3);
    // A template counts as its fields plus one: 2 for each of the 2999 with one field and 4 for
    // the one with three, 6002 in all.
    EXPECT_EQ(list.FieldCount(), 2999u * 2 + 4);
    EXPECT_GT(list.Serial(1500), before);
    EXPECT_NE(list.Serial(1499), list.Serial(1501));
    // 0 means that no template is stored under the ID.
    EXPECT_EQ(list.Serial(999), 0u);
    // Read before Clear, after which the list answers 0 for this ID.
    const std::uint64_t last = list.Serial(1500);
    list.Clear();
    EXPECT_EQ(list.FieldCount(), 0u);
    EXPECT_EQ(list.Serial(1500), 0u);
    list.AddTemplate(ParseTemplate({1500, {{8, 4}, {12, 4}, {2, 4}}}));
    // The same ID with the same fields still gets a higher serial: Clear does not restart the
    // numbering.
    EXPECT_GT(list.Serial(1500), last);  // never the number of a template stored before
}

TEST(V9TemplateList, AddFlowsetStoresEveryRecordUntilARefusedOne) {
    TDatagramBuilder b;
    AddTemplateFlowset(b, {{256, {{8, 4}}}, {257, {{12, 4}, {1, 4}}}});
    b.U16(258).U16(20).U16(8).U16(4);  // announces 20 fields: refused
    // The flowset starts at byte 0, so its length is at byte 2. It is written again to cover the 8
    // bytes just added: 4 + 8 + 12 + 8 = 32.
    b.PatchU16(2, static_cast<std::uint16_t>(b.Size()));
    const auto bytes = b.Build();
    TNetFlowV9TemplateList list;
    // The result is the number of templates stored. The refused record ends the flowset but does
    // not undo the two before it.
    EXPECT_EQ(list.AddFlowset(TBigEndianReader(bytes, bytes.size()), false), 2);
    EXPECT_TRUE(list.GetTemplate(257));
    EXPECT_FALSE(list.GetTemplate(258));
}

}  // namespace
}  // namespace tallowmere
