/*
 * Cuts a filter expression into tokens, each with its place in the text, and parses them by
 * recursive descent into a tree of TFilterNode. ParseFilter runs both steps; inside the parser Or
 * calls And, And calls Unary and Unary calls Primitive, so or binds loosest and not binds
 * tightest. Primitive picks a builder by the keyword it finds, and the builder makes a leaf
 * holding the names to look up and the value as text, address or number. The first fault ends the
 * work: its place and message go into the caller's TFilterError, and an empty optional travels
 * back up through the calls.
 */
#include "query/TFilter.h"

#include <netdb.h>

#include <array>
#include <cctype>
#include <utility>

namespace tallowmere {

namespace {

// Position is the offset of the token's first character, which is what a fault later points at.
// For a quoted text it is the opening quote, though Text leaves the quotes out.
struct TToken {
    enum class TKind : std::uint8_t { tkWord, tkText, tkOpen, tkClose, tkOp, tkEnd } Kind;
    std::string Text;
    std::size_t Position;
};

bool IsOpChar(char c) {
    return c == '=' || c == '!' || c == '<' || c == '>';
}

bool Tokenize(std::string_view s, std::vector<TToken>& tokens, TFilterError& error) {
    using enum TToken::TKind;
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '(' || c == ')') {
            tokens.push_back({c == '(' ? tkOpen : tkClose, std::string(1, c), i++});
        } else if (c == '"') {
            // There is no escape, so a quoted text cannot itself hold a quote. With the opening
            // quote at 5 and the closing one at 9, the text is the 3 characters from 6.
            const std::size_t end = s.find('"', i + 1);
            if (end == std::string_view::npos) {
                error = {i, "this quote is not closed"};
                return false;
            }
            tokens.push_back({tkText, std::string(s.substr(i + 1, end - i - 1)), i});
            i = end + 1;
        } else if (c == '&' || c == '|') {
            if (i + 1 >= s.size() || s[i + 1] != c) {
                error = {i, std::string("expected ") + c + c};
                return false;
            }
            // The symbols become the same words an operator may type, so the parser has one form
            // of each to know.
            tokens.push_back({tkWord, c == '&' ? "and" : "or", i});
            i += 2;
        } else if (IsOpChar(c)) {
            // A lone ! becomes an operator token as well; Unary reads it as not, while != stays
            // whole and compares a column.
            std::size_t end = i + 1;
            if (end < s.size() && s[end] == '=') ++end;
            if (c == '=' && end < s.size() && s[end] == '=') ++end;  // "==" too
            tokens.push_back({tkOp, std::string(s.substr(i, end - i)), i});
            i = end;
        } else {
            std::size_t end = i;
            while (end < s.size() && !std::isspace(static_cast<unsigned char>(s[end])) &&
                   s[end] != '(' && s[end] != ')' && s[end] != '"' && !IsOpChar(s[end]))
                ++end;
            tokens.push_back({tkWord, std::string(s.substr(i, end - i)), i});
            i = end;
        }
    }
    // The end token keeps the list from being empty, which Peek relies on, and its place just past
    // the text lets a fault point at what is absent.
    tokens.push_back({tkEnd, "", s.size()});
    return true;
}

std::string Lower(std::string_view s) {
    std::string out(s);
    // The cast matters: tolower is undefined for a negative char, which bytes above 127 may be.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The bits of TCP flags written as letters (FSRPAUEC) or as a number.
std::optional<std::uint64_t> FlagBits(std::string_view text) {
    // A number is tried first. Otherwise each letter sets the bit of its place in Letters, so "SA"
    // gives bit 1 and bit 4, 2 + 16 = 18; a letter not in the list makes the whole text no flags.
    if (const auto n = ParseNumber(text)) return n;
    static constexpr std::string_view Letters = "FSRPAUEC";
    std::uint64_t bits = 0;
    for (char c : text) {
        const std::size_t at = Letters.find(static_cast<char>(std::toupper(c)));
        if (at == std::string_view::npos) return std::nullopt;
        bits |= 1U << at;
    }
    return bits;
}

// The token list does not change after construction, so references from Peek and Next stay good
// while the parser moves on. FError belongs to the caller and must outlive the parser.
class TParser {
  public:
    TParser(std::vector<TToken> tokens, TFilterError& error)
        : FTokens(std::move(tokens)), FError(error) {}

    std::optional<TFilterNode> Whole() {
        // A default node has the kind fkAll, which is how an expression with no tokens selects
        // every row.
        if (Peek().Kind == TToken::TKind::tkEnd) return TFilterNode{};
        auto node = Or();
        // Or stops at the first token it cannot join, so anything left here is a fault, as the
        // second test in "port 53 port 80".
        if (node && Peek().Kind != TToken::TKind::tkEnd) {
            Fail(Peek(), Peek().Kind == TToken::TKind::tkClose
                             ? "this parenthesis closes nothing"
                             : "expected and, or, or the end after a whole test");
            return std::nullopt;
        }
        return node;
    }

  private:
    const TToken& Peek(std::size_t ahead = 0) const {
        // Looking past the end gives the end token again, so callers need not check how many
        // tokens are left.
        return FTokens[std::min(FAt + ahead, FTokens.size() - 1)];
    }
    const TToken& Next() {
        const TToken& t = Peek();
        // The position stays on the end token once it is reached.
        if (FAt < FTokens.size() - 1) ++FAt;
        return t;
    }
    // A quoted text has another kind, so "and" in quotes is a value and does not join tests.
    bool IsWord(const TToken& t, std::string_view word) const {
        return t.Kind == TToken::TKind::tkWord && Lower(t.Text) == word;
    }
    // Returns nullopt so that a caller can record the fault and leave in one statement.
    std::nullopt_t Fail(const TToken& at, std::string message) {
        FError = {at.Position, std::move(message)};
        return std::nullopt;
    }

    // Parses one or more parts with the given word between them. A single part comes back as it
    // is, without a node around it, and a longer run becomes one flat node: three tests joined by
    // or are one fkOr with three children.
    std::optional<TFilterNode> Joined(TFilterNode::TKind kind, std::string_view word,
                                      std::optional<TFilterNode> (TParser::*part)()) {
        auto first = (this->*part)();
        if (!first || !IsWord(Peek(), word)) return first;
        TFilterNode node;
        node.Kind = kind;
        node.Children.push_back(std::move(*first));
        while (IsWord(Peek(), word)) {
            Next();
            auto more = (this->*part)();
            if (!more) return std::nullopt;
            node.Children.push_back(std::move(*more));
        }
        return node;
    }
    std::optional<TFilterNode> Or() {
        return Joined(TFilterNode::TKind::fkOr, "or", &TParser::And);
    }
    // Being one level below Or, this groups first: "port 53 or port 80 and proto tcp" is an or of
    // port 53 and the pair of the other two.
    std::optional<TFilterNode> And() {
        return Joined(TFilterNode::TKind::fkAnd, "and", &TParser::Unary);
    }

    std::optional<TFilterNode> Unary() {
        const TToken& t = Peek();
        if (IsWord(t, "not") || (t.Kind == TToken::TKind::tkOp && t.Text == "!")) {
            Next();
            // Calling itself allows "not not" and keeps the reach of not to the next test or
            // parenthesis: "not proto tcp and port 53" negates the protocol alone.
            auto inner = Unary();
            if (!inner) return std::nullopt;
            TFilterNode node;
            node.Kind = TFilterNode::TKind::fkNot;
            node.Children.push_back(std::move(*inner));
            return node;
        }
        if (t.Kind == TToken::TKind::tkOpen) {
            Next();
            // Inside a parenthesis the grammar starts over at its loosest level. The inner tree is
            // returned without a node of its own, since its shape already holds the grouping.
            auto inner = Or();
            if (!inner) return std::nullopt;
            if (Peek().Kind != TToken::TKind::tkClose)
                return Fail(Peek(), "expected ) to close the parenthesis");
            Next();
            return inner;
        }
        return Primitive();
    }

    // Reads one test. The first token, t, is kept for the test's position even when a direction
    // stands before the keyword.
    std::optional<TFilterNode> Primitive() {
        const TToken& t = Peek();
        if (t.Kind == TToken::TKind::tkEnd) return Fail(t, "expected a test here");
        if (t.Kind != TToken::TKind::tkWord) return Fail(t, "expected a test, not " + t.Text);
        const std::string word = Lower(t.Text);
        if (word == "and" || word == "or") return Fail(t, "expected a test before " + word);
        std::string dir;
        if ((word == "src" || word == "dst" || word == "in" || word == "out") &&
            Peek(1).Kind == TToken::TKind::tkWord)
            dir = word;
        const TToken& key = Peek(dir.empty() ? 0 : 1);
        const std::string keyword = Lower(key.Text);
        if (!dir.empty() && (dir == "in" || dir == "out") && keyword != "if")
            return Fail(key, "expected if after " + dir);
        // Steps over the direction so that the keyword is the current token, as Value expects.
        if (!dir.empty()) Next();
        if (keyword == "host" || keyword == "ip") return AddressTest(dir, "", t);
        if (keyword == "net") return AddressTest(dir, "net", t);
        if (keyword == "port") return NumberTest(Pair(dir, "srcport", "dstport"), t, "a port");
        if (keyword == "as") return NumberTest(Pair(dir, "srcas", "dstas"), t, "an AS number");
        // Without a direction the test names both interface columns, and a match in either is
        // enough.
        if (keyword == "if")
            return NumberTest(dir == "in"    ? std::vector<std::string>{"inif"}
                              : dir == "out" ? std::vector<std::string>{"outif"}
                                             : std::vector<std::string>{"inif", "outif"},
                              t, "an interface index");
        if (!dir.empty()) return Fail(key, "expected host, net, port or as after " + dir);
        if (keyword == "proto") return ProtoTest(t);
        if (keyword == "flags") return FlagsTest(t);
        if (keyword == "exporter") return ExporterTest(t);
        return ColumnTest();
    }

    // Gives both names when no direction was typed, so "port 53" looks at the source and the
    // destination port.
    static std::vector<std::string> Pair(const std::string& dir, const char* src, const char* dst) {
        if (dir == "src") return {src};
        if (dir == "dst") return {dst};
        return {src, dst};
    }

    static TFilterNode Leaf(TFilterTest test) {
        TFilterNode node;
        node.Kind = TFilterNode::TKind::fkTest;
        node.Test = std::move(test);
        return node;
    }

    // Takes the keyword and returns the value's token, or null at the end.
    const TToken* Value(const char* what) {
        // The keyword must still be the current token here. On failure the fault is already
        // recorded, so callers return nullopt without a message of their own.
        const TToken& keyword = Next();
        const TToken& value = Peek();
        if (value.Kind != TToken::TKind::tkWord && value.Kind != TToken::TKind::tkText) {
            Fail(value, std::string("expected ") + what + " after " + keyword.Text);
            return nullptr;
        }
        return &Next();
    }

    // Serves both host and net. A prefix length is accepted after either keyword and turns the
    // test into foWithin; net without one is refused, and host without one keeps the default foEq.
    std::optional<TFilterNode> AddressTest(const std::string& dir, const char* net,
                                           const TToken& start) {
        const bool network = *net != '\0';
        const TToken* v = Value(network ? "a network (10.0.0.0/8)" : "an address");
        if (!v) return std::nullopt;
        TFilterTest test;
        test.Names = Pair(dir, "src", "dst");
        test.Position = start.Position;
        test.Text = v->Text;
        std::string_view text = v->Text;
        const std::size_t slash = text.find('/');
        if (slash != std::string_view::npos) {
            const auto bits = ParseDecimal(text.substr(slash + 1));
            test.Address = ParseQueryAddress(text.substr(0, slash));
            if (!test.Address || !bits || *bits > (test.Address->V4 ? 32U : 128U))
                return Fail(*v, "not a network: " + v->Text +
                                    " (an address, / and a prefix "
                                    "length, as 10.0.0.0/8)");
            test.Op = TFilterOp::foWithin;
            test.Bits = static_cast<int>(*bits);
        } else {
            test.Address = ParseQueryAddress(text);
            if (!test.Address) return Fail(*v, "not an address: " + v->Text + " (IPv4 or IPv6)");
            if (network) return Fail(*v, "a network needs its prefix length: " + v->Text + "/N");
        }
        return Leaf(std::move(test));
    }

    std::optional<TFilterNode> NumberTest(std::vector<std::string> names, const TToken& start,
                                          const char* what) {
        const TToken* v = Value(what);
        if (!v) return std::nullopt;
        TFilterTest test;
        test.Names = std::move(names);
        test.Position = start.Position;
        test.Text = v->Text;
        // Op keeps its default, foEq, so the keyword tests for ports, AS numbers and interfaces
        // compare for equality.
        test.Number = ParseNumber(v->Text);
        if (!test.Number) return Fail(*v, std::string("not a number: ") + v->Text);
        return Leaf(std::move(test));
    }

    std::optional<TFilterNode> ProtoTest(const TToken& start) {
        const TToken* v = Value("a protocol (tcp, udp, icmp or a number)");
        if (!v) return std::nullopt;
        TFilterTest test;
        test.Names = {"proto"};
        test.Position = start.Position;
        test.Text = v->Text;
        test.Number = ProtocolNumber(v->Text);
        // The protocol field of an IP header is one byte, hence the bound of 255.
        if (!test.Number || *test.Number > 255)
            return Fail(*v, "not a protocol: " + v->Text + " (tcp, udp, icmp, ... or 0-255)");
        return Leaf(std::move(test));
    }

    std::optional<TFilterNode> FlagsTest(const TToken& start) {
        const TToken* v = Value("TCP flags (letters of FSRPAUEC, or a number)");
        if (!v) return std::nullopt;
        TFilterTest test;
        test.Names = {"flags"};
        test.Position = start.Position;
        // Asks for all the given bits rather than an equal value: "flags S" has the number 2 and
        // is meant to hold for a SYN with ACK, 18, too.
        test.Op = TFilterOp::foAllBits;
        test.Text = v->Text;
        test.Number = FlagBits(v->Text);
        if (!test.Number || *test.Number > 255)
            return Fail(*v, "not TCP flags: " + v->Text + " (letters of FSRPAUEC, or 0-255)");
        return Leaf(std::move(test));
    }

    std::optional<TFilterNode> ExporterTest(const TToken& start) {
        const TToken* v = Value("the exporter's address");
        if (!v) return std::nullopt;
        TFilterTest test;
        test.Names = {"exporter"};
        test.Position = start.Position;
        test.Text = v->Text;
        // Unlike host, a value that is no address is not a fault here: Address stays empty and
        // Text still carries what was typed.
        test.Address = ParseQueryAddress(v->Text);
        return Leaf(std::move(test));
    }

    std::optional<TFilterNode> ColumnTest() {
        // The name is kept in the letter case it was typed in, as it may be a column of a file's
        // header.
        const TToken& name = Next();
        const TToken& op = Peek();
        static constexpr std::array<std::pair<std::string_view, TFilterOp>, 7> Ops = {{
            {"=", TFilterOp::foEq},
            {"==", TFilterOp::foEq},
            {"!=", TFilterOp::foNe},
            {"<", TFilterOp::foLt},
            {"<=", TFilterOp::foLe},
            {">", TFilterOp::foGt},
            {">=", TFilterOp::foGe},
        }};
        TFilterTest test;
        test.Names = {name.Text};
        test.Position = name.Position;
        bool known = false;
        if (op.Kind == TToken::TKind::tkOp)
            for (const auto& [text, value] : Ops)
                if (op.Text == text) test.Op = value, known = true;
        // An operator token outside the table, such as a lone !, ends here just as a missing
        // operator does.
        if (!known)
            return Fail(op, "expected =, !=, <, <=, > or >= after the column " + name.Text +
                                " (or a test such as host, net, port, proto)");
        Next();
        const TToken& v = Peek();
        if (v.Kind != TToken::TKind::tkWord && v.Kind != TToken::TKind::tkText)
            return Fail(v, "expected a value after " + op.Text);
        Next();
        test.Text = v.Text;
        std::string_view text = v.Text;
        const std::size_t slash = text.find('/');
        // A network is looked for in bare words alone; a quoted value keeps its text, with neither
        // address nor number set.
        if (v.Kind == TToken::TKind::tkWord && slash != std::string_view::npos) {
            const auto bits = ParseDecimal(text.substr(slash + 1));
            test.Address = ParseQueryAddress(text.substr(0, slash));
            // Both halves must parse and the operator must be equal or not equal, since a network
            // has no order.
            if (test.Address && bits && *bits <= (test.Address->V4 ? 32U : 128U) &&
                (test.Op == TFilterOp::foEq || test.Op == TFilterOp::foNe)) {
                test.Bits = static_cast<int>(*bits);
                if (test.Op == TFilterOp::foEq) {
                    test.Op = TFilterOp::foWithin;
                } else {
                    test.Op = TFilterOp::foWithin;
                    TFilterNode node;
                    node.Kind = TFilterNode::TKind::fkNot;
                    node.Children.push_back(Leaf(std::move(test)));
                    return node;
                }
            } else {
                // The address before the slash may have parsed by itself; it is dropped so that
                // the value is compared as the text it is.
                test.Address.reset();
            }
        } else if (v.Kind == TToken::TKind::tkWord) {
            test.Address = ParseQueryAddress(text);
            test.Number = ParseNumber(text);
            if (!test.Number && Lower(name.Text) == "proto") test.Number = ProtocolNumber(text);
        }
        return Leaf(std::move(test));
    }

    std::vector<TToken> FTokens;
    std::size_t FAt = 0;
    TFilterError& FError;
};

}  // namespace

std::optional<std::uint64_t> ProtocolNumber(std::string_view name) {
    // Digits are returned as they are, without a range check, which is left to the caller. Names
    // go to the table first and then to the system's protocol database.
    if (const auto n = ParseDecimal(name)) return n;
    static constexpr std::array<std::pair<std::string_view, std::uint64_t>, 12> Known = {{
        {"icmp", 1},
        {"igmp", 2},
        {"tcp", 6},
        {"udp", 17},
        {"gre", 47},
        {"esp", 50},
        {"ah", 51},
        {"icmp6", 58},
        {"ipv6-icmp", 58},
        {"ospf", 89},
        {"pim", 103},
        {"sctp", 132},
    }};
    const std::string lower = Lower(name);
    for (const auto& [text, number] : Known)
        if (lower == text) return number;
    protoent entry{};
    protoent* found = nullptr;
    std::array<char, 1024> room{};
    // An unknown name can come back as 0 with found left null, so both are checked. An entry too
    // large for the buffer gives an error and counts as unknown.
    if (getprotobyname_r(lower.c_str(), &entry, room.data(), room.size(), &found) == 0 && found)
        return static_cast<std::uint64_t>(found->p_proto);
    return std::nullopt;
}

std::optional<TFilterNode> ParseFilter(std::string_view expression, TFilterError& error) {
    std::vector<TToken> tokens;
    // The whole text is cut up before any parsing, so an unclosed quote at the end is reported
    // ahead of a grammar fault near the start.
    if (!Tokenize(expression, tokens, error)) return std::nullopt;
    return TParser(std::move(tokens), error).Whole();
}

std::string PointedMessage(std::string_view expression, const TFilterError& error) {
    // The clamp keeps the loop below inside the expression. A fault at the end of "port" has
    // position 4, so the caret stands just after the word.
    std::string caret(std::min(error.Position, expression.size()), ' ');
    for (std::size_t i = 0; i < caret.size(); ++i)
        if (expression[i] == '\t') caret[i] = '\t';
    return error.Message + "\n  " + std::string(expression) + "\n  " + caret + "^\n";
}

}  // namespace tallowmere
