// The filter language's faults, each pointed at its place, and what its expressions mean.
#include <gtest/gtest.h>

#include "query/TFilter.h"

namespace tallowmere {
namespace {

TEST(Filter, WrongExpressionsArePointedAtTheirPlace) {
    const struct {
        std::string_view Expression;
        std::size_t Position;
        std::string_view Message;
    } cases[] = {
        {"host 10.0.0.x", 5, "not an address: 10.0.0.x"},
        {"host", 4, "expected an address after host"},
        {"src net 10.0.0.0/33", 8, "not a network"},
        {"net 10.0.0.0", 4, "needs its prefix length"},
        {"(port 53", 8, "expected ) to close"},
        {"port 53)", 7, "closes nothing"},
        {"port x", 5, "not a number: x"},
        {"proto bogus", 6, "not a protocol: bogus"},
        {"flags XZ", 6, "not TCP flags"},
        {"port 53 and", 11, "expected a test here"},
        {"and port 53", 0, "expected a test before and"},
        {"port 53 port 80", 8, "expected and, or, or the end"},
        {"in port 3", 3, "expected if after in"},
        {"src 10.0.0.1", 4, "expected host, net, port or as after src"},
        {"srcport 53", 8, "expected =, !="},
        {"bytes >", 7, "expected a value after >"},
        {"a = \"open", 4, "this quote is not closed"},
        {"port 53 & port 80", 8, "expected &&"},
    };
    for (const auto& c : cases) {
        TFilterError error;
        EXPECT_FALSE(ParseFilter(c.Expression, error)) << c.Expression;
        EXPECT_EQ(error.Position, c.Position) << c.Expression;
        EXPECT_NE(error.Message.find(c.Message), std::string::npos)
            << c.Expression << ": " << error.Message;
    }
    TFilterError error{4, "not an address: x"};
    EXPECT_EQ(PointedMessage("host x", error), "not an address: x\n  host x\n      ^\n");
}

// The tree of an expression, written out: tests as name op value, joined in brackets.
std::string Shape(const TFilterNode& node) {
    using enum TFilterNode::TKind;
    std::string out;
    switch (node.Kind) {
        case fkAll:
            return "all";
        case fkNot:
            return "not " + Shape(node.Children[0]);
        case fkAnd:
        case fkOr:
            for (const auto& child : node.Children)
                out += (out.empty() ? "(" : node.Kind == fkAnd ? " and " : " or ") + Shape(child);
            return out + ")";
        case fkTest:
            break;
    }
    for (const auto& name : node.Test.Names) out += (out.empty() ? "" : "|") + name;
    static const char* ops[] = {"=", "!=", "<", "<=", ">", ">=", "in", "has"};
    out += std::string(" ") + ops[static_cast<int>(node.Test.Op)] + " ";
    if (node.Test.Op == TFilterOp::foWithin)
        return out + node.Test.Address->Text() + "/" + std::to_string(node.Test.Bits);
    return out + (node.Test.Number ? std::to_string(*node.Test.Number) : node.Test.Text);
}

TEST(Filter, ExpressionsAndTheirTests) {
    const struct {
        std::string_view Expression;
        std::string_view Shape;
    } cases[] = {
        {"", "all"},
        {"src net 10.0.0.0/8", "src in 10.0.0.0/8"},
        {"host 2001:db8::1", "src|dst = 2001:db8::1"},
        {"dst port 443", "dstport = 443"},
        {"port 53", "srcport|dstport = 53"},
        {"proto tcp", "proto = 6"},
        {"proto 17", "proto = 17"},
        {"in if 3", "inif = 3"},
        {"if 3", "inif|outif = 3"},
        {"flags SA", "flags has 18"},
        {"src as 65001", "srcas = 65001"},
        {"SrcAS = 65001", "SrcAS = 65001"},
        {"InIfName = \"ge-0/0/1\"", "InIfName = ge-0/0/1"},
        {"bytes >= 0x10", "bytes >= 16"},
        {"SrcAddress != 10.0.0.0/8", "not SrcAddress in 10.0.0.0/8"},
        {"exporter 192.0.2.7", "exporter = 192.0.2.7"},
        {"not port 53 and (proto tcp or proto udp)",
         "(not srcport|dstport = 53 and (proto = 6 or proto = 17))"},
        {"port 53 && ! proto udp || port 80",
         "((srcport|dstport = 53 and not proto = 17) or srcport|dstport = 80)"},
    };
    for (const auto& c : cases) {
        TFilterError error;
        const auto node = ParseFilter(c.Expression, error);
        ASSERT_TRUE(node) << c.Expression << ": " << error.Message;
        EXPECT_EQ(Shape(*node), c.Shape) << c.Expression;
    }
}

}  // namespace
}  // namespace tallowmere
