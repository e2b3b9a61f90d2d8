// The reading parts of the asking commands: the metrics text the status command reads, and the
// fields of stored template records, also of records cut short.
#include <gtest/gtest.h>

#include "app/TAskCommands.h"
#include "decoding/templates/TemplateState.h"

namespace tallowmere {
namespace {

TEST(AskCommands, MetricsTextGivesNamesLabelsAndValues) {
    const auto samples = ParseMetricsText(
        "# HELP a help\n# TYPE a counter\n"
        "tallowmere_source_flows_decoded_total{source=\"127.0.0.1\",port=\"2055\",v=\"q\\\"x\"} "
        "42\n"
        "process_threads 7\n"
        "broken{source=\"x\n"
        "novalue{a=\"b\"}\n"
        "tallowmere_start_time_seconds 1.5e+09\n");
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples[0].Name, "tallowmere_source_flows_decoded_total");
    EXPECT_EQ(samples[0].Labels.at("source"), "127.0.0.1");
    EXPECT_EQ(samples[0].Labels.at("port"), "2055");
    EXPECT_EQ(samples[0].Labels.at("v"), "q\"x");
    EXPECT_EQ(samples[0].Value, 42);
    EXPECT_EQ(samples[1].Name, "process_threads");
    EXPECT_EQ(samples[2].Value, 1.5e9);
}

struct TRecordCase {
    const char* What;
    std::vector<std::uint8_t> Record;
    int Version;
    int Kind;
    bool Whole;
    std::vector<std::string> Fields;
};

TEST(AskCommands, TemplateRecordsAreReadWithinTheirBytes) {
    const int T = TStoredTemplate::skTemplate, O = TStoredTemplate::skOptionsTemplate;
    for (const TRecordCase& c : std::vector<TRecordCase>{
             {"V9 template",
              {1, 0, 0, 2, 0, 8, 0, 4, 0, 1, 0, 1},
              9,
              T,
              true,
              {"IPV4_SRC_ADDR(4)", "IN_BYTES(1)"}},
             {"V9 options",
              {1, 2, 0, 4, 0, 4, 0, 1, 0, 4, 0, 41, 0, 4},
              9,
              O,
              true,
              {"Scope: SYSTEM(4)", "TOTAL_PKTS_EXP(4)"}},
             {"IPFIX enterprise and variable length",
              {1, 0, 0, 2, 0x80, 5, 0xFF, 0xFF, 0, 0, 0x73, 0x1D, 0, 8, 0, 4},
              10,
              T,
              true,
              {"E29469_5(var)", "IPV4_SRC_ADDR(4)"}},
             {"IPFIX options",
              {1, 3, 0, 2, 0, 1, 0, 149, 0, 4, 0, 41, 0, 8},
              10,
              O,
              true,
              {"observationDomainId(4)", "TOTAL_PKTS_EXP(8)"}},
             {"count beyond the bytes",
              {1, 0, 0, 9, 0, 8, 0, 4},
              9,
              T,
              false,
              {"IPV4_SRC_ADDR(4)"}},
             {"enterprise number cut", {1, 0, 0, 1, 0x80, 5, 0, 4, 0, 0}, 10, T, false, {}},
             {"too short", {1, 0}, 9, T, false, {}},
             {"options too short", {1, 0, 0, 4}, 9, O, false, {}},
         }) {
        std::vector<std::string> fields;
        EXPECT_EQ(TemplateFieldTexts(c.Record, c.Version, c.Kind, fields), c.Whole) << c.What;
        EXPECT_EQ(fields, c.Fields) << c.What;
    }
}

}  // namespace
}  // namespace tallowmere
