// The order-preserving document: line rules, lookups, typed values and saving.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <random>

#include "ConfigTestSupport.h"
#include "config/IniFileEx.h"

namespace tallowmere {
namespace {

using test::Dump;
using test::ReadFile;
using test::TTempFolder;
using test::WriteFile;

// One loader case: the bytes of a file and the document they should give. The instantiation below
// uses Name as the test's suffix, and GoogleTest accepts only unique names of letters, digits and
// underscores there.
struct TLoadCase {
    const char* Name;
    std::string FileText;
    std::string Expected;  // Dump() of the loaded document
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// TLoadCase. Without it a failure would print the raw bytes of the struct instead of the case
// name.
void PrintTo(const TLoadCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

class IniLoad : public testing::TestWithParam<TLoadCase> {};

// Loaded() reports that the file could be read, not that it held anything: OnlyCommentsAndBlanks
// must pass it too, with an empty dump.
TEST_P(IniLoad, ReadsSectionsAndEntriesByTheLineRules) {
    TTempFolder Folder;
    const std::string FileName = Folder.File("NetFlow.ini");
    WriteFile(FileName, GetParam().FileText);
    TIniFileEx Ini(FileName);
    EXPECT_TRUE(Ini.Loaded());
    EXPECT_EQ(Dump(Ini), GetParam().Expected);
}

// Text() puts an equals sign after the name even when the line had none, so "noequals" is expected
// as "noequals=". A header needs at least one character between its brackets: "[]" becomes an
// entry, while "[ ]" is a header whose name trims to nothing. A lone CR is dropped without ending
// the line, which turns "j=a\rb" into "j=ab". Entries ahead of the first header go to a section
// named __Default_Section__.
INSTANTIATE_TEST_SUITE_P(
    LineRules, IniLoad,
    testing::Values(TLoadCase{"OnlyCommentsAndBlanks", "# one\r\n\r\n   \r\n#two\r\n", ""},
                    TLoadCase{"OneCharacterLinesSkipped", "[A]\r\nx\r\n;\r\nk=v\r\n", "[A]|k=v"},
                    TLoadCase{"SemicolonIsAnEntry", "[A]\r\n; note\r\n", "[A]|; note="},
                    TLoadCase{"BracketPairIsAnEntry", "[A]\r\n[]\r\n", "[A]|[]="},
                    TLoadCase{"BlankNameHeader", "[ ]\r\nk=v\r\n", "[]|k=v"},
                    TLoadCase{"EmptySectionsDropped", "[A]\r\n[B]\r\nk=v\r\n[C]\r\n", "[B]|k=v"},
                    TLoadCase{"EntriesBeforeFirstHeader", "k=v\r\n[A]\r\nj=w\r\n",
                              "[__Default_Section__]|k=v|[A]|j=w"},
                    TLoadCase{"ByteOrderMarkSpoilsFirstHeader", "\xEF\xBB\xBF[A]\r\nk=v\r\n",
                              "[__Default_Section__]|\xEF\xBB\xBF[A]=|k=v"},
                    TLoadCase{"RepeatedSectionsStayApart", "[Source]\r\na=1\r\n[Source]\r\na=2\r\n",
                              "[Source]|a=1|[Source]|a=2"},
                    TLoadCase{"SplitAtFirstEquals", "[A]\r\n k = v = w \r\n=x\r\nnoequals\r\n",
                              "[A]|k=v = w|=x|noequals="},
                    TLoadCase{"QuotesAndBackslashesAreText", "[A]\r\nk=\"a\\b\"\r\n",
                              "[A]|k=\"a\\b\""},
                    TLoadCase{"LfAndLoneCr", "[A]\nk=v\r\nj=a\rb\nlast=1", "[A]|k=v|j=ab|last=1"},
                    TLoadCase{"CtrlZEndsTheFile", "[A]\r\nk=v\r\n\x1A[B]\r\nj=w\r\n", "[A]|k=v"},
                    TLoadCase{"HeaderNameTrimmed", "[  Config \t]\r\nk=v\r\n", "[Config]|k=v"}),
    [](const testing::TestParamInfo<TLoadCase>& Info) { return Info.param.Name; });

// Constructing from a missing path is not an error, and the path is kept. Later tests rely on this
// to start from an empty document and then save it.
TEST(IniFileEx, MissingFileIsNotLoadedAndEmpty) {
    TTempFolder Folder;
    TIniFileEx Ini(Folder.File("absent.ini"));
    EXPECT_FALSE(Ini.Loaded());
    EXPECT_EQ(Ini.Count(), 0);
    EXPECT_EQ(Ini.FileName(), Folder.File("absent.ini"));
}

// Every section and entry knows the line it stands on, however the lines end, so that a message
// about a value can point at it; what the program adds has none.
TEST(IniFileEx, SectionsAndEntriesKeepTheirLineNumbers) {
    TTempFolder Folder;
    WriteFile(Folder.File("a.ini"),
              "before=1\n# comment\r\n\r\n[One]\r\nx=1\rstill line 5\ny=2\n\n[Two]\nz=3");
    TIniFileEx Ini(Folder.File("a.ini"));
    ASSERT_TRUE(Ini.Loaded());
    ASSERT_EQ(Ini.Count(), 3);
    // The section's own line comes first, then those of its entries in order.
    const auto Lines = [](const TIniSection& Section) {
        std::vector<int> Numbers{Section.Line};
        for (int I = 0; I < Section.Count(); ++I) Numbers.push_back(Section.ValueByIndex(I)->Line);
        return Numbers;
    };
    EXPECT_EQ(Lines(*Ini.GetSectionByIndex(0)), (std::vector<int>{0, 1}));
    EXPECT_EQ(Lines(*Ini.GetSectionByIndex(1)), (std::vector<int>{4, 5, 6}));
    EXPECT_EQ(Lines(*Ini.GetSectionByIndex(2)), (std::vector<int>{8, 9}));
    // Copies handed out by name must carry the line numbers along.
    const std::unique_ptr<TIniSections> Copies = Ini.GetSectionsByName("Two");
    EXPECT_EQ(Lines(*Copies->GetSectionByIndex(0)), (std::vector<int>{8, 9}));
    // GetValue adds the entry it does not find, and an entry made this way stands on no line.
    EXPECT_EQ(Ini.GetSectionByIndex(2)->GetValue("added").Line, 0);
}

// The value is far longer than a typical fixed line buffer, so a reader that cut lines into pieces
// would return a shorter text here.
TEST(IniFileEx, LongLinesAreReadWhole) {
    TTempFolder Folder;
    const std::string Long(100000, 'x');
    WriteFile(Folder.File("a.ini"), "[A]\r\nk=" + Long + "\r\n");
    TIniFileEx Ini(Folder.File("a.ini"));
    EXPECT_EQ(Ini.GetIniValue("A", "k").AsString(), Long);
}

TEST(IniFileEx, LoadSaveDropsCommentsBlanksAndEmptySectionsOnly) {
    TTempFolder Folder;
    const std::string FileName = Folder.File("NetFlow.ini");
    WriteFile(FileName,
              "# comment\r\n\r\nlead = 1\r\n[Config]\r\n  DestinationType = 0 \r\n\r\n[Empty]\r\n"
              "[Foreign]\r\nKey=Value=More\r\n; kept\r\n[Source]\r\nSource=a\r\n[Source]\r\n"
              "Source=b\r\n");
    TIniFileEx Ini(FileName);
    ASSERT_TRUE(Ini.Save(FileName, false));
    // Saving writes the trimmed form with CRLF ends and one blank line between sections, none
    // after the last. "; kept" was loaded as an entry with an empty value, so it comes back as ";
    // kept=".
    EXPECT_EQ(ReadFile(FileName),
              "[__Default_Section__]\r\nlead=1\r\n\r\n[Config]\r\nDestinationType=0\r\n\r\n"
              "[Foreign]\r\nKey=Value=More\r\n; kept=\r\n\r\n[Source]\r\nSource=a\r\n\r\n"
              "[Source]\r\nSource=b\r\n");
    // Loading the normalised file must give the same document, so a second load and save changes
    // nothing more.
    TIniFileEx Again(FileName);
    EXPECT_EQ(Dump(Again), Dump(Ini));
}

TEST(IniFileEx, SaveWithFailIfExistsLeavesTheFileAlone) {
    TTempFolder Folder;
    const std::string FileName = Folder.File("NetFlow.ini");
    WriteFile(FileName, "old");
    // The document starts empty because other.ini does not exist; the saves below go to different
    // paths.
    TIniFileEx Ini(Folder.File("other.ini"));
    Ini.AddSection("A").Add(TIniValue("k", "v"));
    // With true as the second argument an existing target makes Save return false and keep its
    // content; with false it is replaced.
    EXPECT_FALSE(Ini.Save(FileName, true));
    EXPECT_EQ(ReadFile(FileName), "old");
    EXPECT_TRUE(Ini.Save(FileName, false));
    EXPECT_EQ(ReadFile(FileName), "[A]\r\nk=v\r\n");
    EXPECT_TRUE(Ini.Save(Folder.File("new.ini"), true));
    EXPECT_EQ(ReadFile(Folder.File("new.ini")), "[A]\r\nk=v\r\n");
    // After the save the document reports the path it was written to, not the one it was
    // constructed with.
    EXPECT_EQ(Ini.FileName(), Folder.File("new.ini"));
}

TEST(IniFileEx, SaveLeavesNoTemporaryFilesAndKeepsPermissions) {
    TTempFolder Folder;
    const std::string FileName = Folder.File("NetFlow.ini");
    WriteFile(FileName, "[A]\r\nk=v\r\n");
    ::chmod(FileName.c_str(), 0640);
    TIniFileEx Ini(FileName);
    // Mode 0640 differs from the 0644 a new file gets under the common umask of 022, so a
    // replacement that did not take over the old permissions would show.
    ASSERT_TRUE(Ini.Save(FileName, false));
    struct stat St {};
    ASSERT_EQ(::stat(FileName.c_str(), &St), 0);
    // The mask strips the file type from st_mode and leaves the permission bits.
    EXPECT_EQ(St.st_mode & 07777, 0640u);
    int Files = 0;
    // A leftover temporary file would appear here under another name and also raise the count.
    for (const auto& Entry : std::filesystem::directory_iterator(Folder.Path())) {
        ++Files;
        EXPECT_EQ(Entry.path().filename(), "NetFlow.ini");
    }
    EXPECT_EQ(Files, 1);
}

TEST(IniFileEx, SaveThroughASymbolicLinkReplacesTheTarget) {
    TTempFolder Folder;
    const std::string Target = Folder.File("real.ini");
    const std::string Link = Folder.File("NetFlow.ini");
    WriteFile(Target, "[A]\r\nk=v\r\n");
    std::filesystem::create_symlink(Target, Link);
    TIniFileEx Ini(Link);
    Ini.GetIniValue("A", "k").SetAsString("w");
    ASSERT_TRUE(Ini.Save(Link, false));
    // Both checks are needed: replacing the link itself would leave a regular file at Link and the
    // old "v" in the target.
    EXPECT_TRUE(std::filesystem::is_symlink(Link));
    EXPECT_EQ(ReadFile(Target), "[A]\r\nk=w\r\n");
}

// A write that fails halfway (here: the file-size limit, as a full disk would) must leave the
// old configuration whole.
TEST(IniFileEx, FailedWriteKeepsTheOldFileWhole) {
    TTempFolder Folder;
    const std::string FileName = Folder.File("NetFlow.ini");
    const std::string Old = "[Config]\r\nDestinationType=0\r\n";
    WriteFile(FileName, Old);
    TIniFileEx Ini(FileName);
    // The entry is 64 KiB, well over the 4096-byte limit set below, so the write cannot complete.
    Ini.GetIniValue("Config", "Big").SetAsString(std::string(64 * 1024, 'x'));

    // By default SIGXFSZ ends the process. While it is ignored, a write past the limit fails with
    // an error that Save can report.
    const auto OldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit Saved{};
    ::getrlimit(RLIMIT_FSIZE, &Saved);
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again without privileges.
    rlimit Small = Saved;
    Small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &Small), 0);
    // The result is kept and checked after the limit and the handler are restored, so that the
    // limit does not affect the checks or the test's own output.
    const bool Saved1 = Ini.Save(FileName, false);
    ::setrlimit(RLIMIT_FSIZE, &Saved);
    std::signal(SIGXFSZ, OldHandler);

    EXPECT_FALSE(Saved1);
    EXPECT_EQ(ReadFile(FileName), Old);
    // One directory entry means the partly written file was removed as well.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Folder.Path()),
                            std::filesystem::directory_iterator()),
              1);
}

// Save does not create missing folders; it reports the failure through its return value.
TEST(IniFileEx, SaveIntoMissingFolderFails) {
    TTempFolder Folder;
    TIniFileEx Ini(Folder.File("x.ini"));
    Ini.AddSection("A").Add(TIniValue("k", "v"));
    EXPECT_FALSE(Ini.Save(Folder.File("no/such/NetFlow.ini"), false));
}

TEST(IniFileEx, LineBreaksInsideValuesCannotChangeTheFileStructure) {
    TTempFolder Folder;
    const std::string FileName = Folder.File("NetFlow.ini");
    TIniFileEx Ini(FileName);
    // The literal is split after \x1A because a hexadecimal escape takes in all the hex digits
    // that follow, and would swallow the "1".
    Ini.AddSection("Source").Add(TIniValue("Description",
                                           "a\r\n[Config]\r\nx=\x1A"
                                           "1"));
    Ini.AddSection("Other").Add(TIniValue("k", "v"));
    ASSERT_TRUE(Ini.Save(FileName, false));
    TIniFileEx Again(FileName);
    // CR, LF and Ctrl-Z each become one blank, so "a\r\n[Config]" reads back as "a  [Config]".
    // Written raw, the text would open a [Config] section, and the Ctrl-Z would end the file
    // before [Other].
    EXPECT_EQ(Dump(Again), "[Source]|Description=a  [Config]  x= 1|[Other]|k=v");
}

TEST(IniFileEx, LookupsIgnoreAsciiCaseOnly) {
    TTempFolder Folder;
    WriteFile(Folder.File("a.ini"),
              "[Source]\r\nport=1\r\n[SOURCE]\r\nPort=2\r\n[Ä]\r\nk=v\r\n[Config]\r\nk=c\r\n");
    TIniFileEx Ini(Folder.File("a.ini"));
    EXPECT_EQ(Ini.GetSectionByName("source"), Ini.GetSectionByIndex(0));
    // The two letters differ in their UTF-8 bytes, and only ASCII letters are folded, so the
    // lower-case form finds nothing.
    EXPECT_EQ(Ini.GetSectionByName("ä"), nullptr);
    EXPECT_NE(Ini.GetSectionByName("Ä"), nullptr);

    // The first matching section wins: this is "port" from [Source], not "Port" from [SOURCE], and
    // the entry keeps its spelling from the file.
    TIniValue& Port = Ini.GetIniValue("Source", "Port");
    EXPECT_EQ(Port.Name, "port");
    EXPECT_EQ(Port.AsString(), "1");
    // A missing key in an existing section is added under its upper-cased name, so even a lookup
    // can change the document.
    TIniValue& Added = Ini.GetIniValue("Source", "Enabled");
    EXPECT_EQ(Added.Name, "ENABLED");
    EXPECT_EQ(Ini.GetSectionByIndex(0)->Count(), 2);
    // With no such section there is nowhere to add the key, so the caller gets the document's
    // shared dummy, which does not take the requested name.
    TIniValue& Dummy = Ini.GetIniValue("Nowhere", "k");
    EXPECT_EQ(&Dummy, &Ini.DummyValue());
    EXPECT_EQ(Dummy.Name, "Dummy");
    EXPECT_EQ(Ini.GetSectionByIndex(-1), nullptr);
    EXPECT_EQ(Ini.GetSectionByIndex(Ini.Count()), nullptr);
}

TEST(IniFileEx, SectionsByNameAreCopiesInNameThenFileOrder) {
    TTempFolder Folder;
    WriteFile(Folder.File("a.ini"),
              "[Source]\r\nn=1\r\n[Config]\r\nn=c\r\n[Source]\r\nn=2\r\n[Other]\r\nn=o\r\n");
    TIniFileEx Ini(Folder.File("a.ini"));

    auto Sources = Ini.GetSectionsByName("Source");
    ASSERT_EQ(Sources->Count(), 2);
    EXPECT_EQ(Sources->GetSectionByIndex(0)->GetValue("n").AsString(), "1");
    EXPECT_EQ(Sources->GetSectionByIndex(1)->GetValue("n").AsString(), "2");
    // The result holds copies, so this edit must not reach the document.
    Sources->GetSectionByIndex(0)->GetValue("n").SetAsString("changed");
    EXPECT_EQ(Ini.GetIniValue("Source", "n").AsString(), "1");

    // The list names source twice, yet each matching section appears once. Names are sorted first
    // (Config, Other, Source), and the two Source sections then keep their file order.
    auto Several = Ini.GetSectionsByName("source, \"Other\" config source");
    ASSERT_EQ(Several->Count(), 4);
    EXPECT_EQ(Several->GetSectionByIndex(0)->Name, "Config");
    EXPECT_EQ(Several->GetSectionByIndex(1)->Name, "Other");
    EXPECT_EQ(Several->GetSectionByIndex(2)->GetValue("n").AsString(), "1");
    EXPECT_EQ(Several->GetSectionByIndex(3)->GetValue("n").AsString(), "2");

    // Deletion takes the same kind of list, ignores case and removes both Source sections.
    EXPECT_TRUE(Ini.DeleteSectionsByName("SOURCE,other"));
    EXPECT_EQ(Dump(Ini), "[Config]|n=c");
}

// A run of blanks and commas counts as one separator and gives no empty names. Inside quotes
// separators are text and a doubled quote stands for one; a missing closing quote lets the name
// run to the end.
TEST(IniNameList, SplitsAtCommasAndBlanksWithQuotedNames) {
    EXPECT_EQ(SplitNameList("a,b c"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(SplitNameList(" \"x, y\" ,z"), (std::vector<std::string>{"x, y", "z"}));
    EXPECT_EQ(SplitNameList("\"say \"\"hi\"\"\""), (std::vector<std::string>{"say \"hi\""}));
    EXPECT_EQ(SplitNameList(""), (std::vector<std::string>{}));
    EXPECT_EQ(SplitNameList("\"unterminated"), (std::vector<std::string>{"unterminated"}));
}

TEST(IniSection, AssignAndCopyAreDeep) {
    TIniSection A("A");
    A.Add(TIniValue("k", "v"));
    TIniSection B(A);
    B.GetValue("k").SetAsString("w");
    EXPECT_EQ(A.GetValue("k").AsString(), "v");
    // Assign replaces the entries rather than appending them, which is why the count stays 1.
    A.Assign(B);
    EXPECT_EQ(A.GetValue("k").AsString(), "w");
    EXPECT_EQ(A.Count(), 1);
    EXPECT_EQ(A.ValueByIndex(1), nullptr);
    A.Clear();
    EXPECT_EQ(A.Count(), 0);
}

// ---- typed values ----

struct TIntegerCase {
    const char* Text;
    std::int32_t Expected;
};

// The whole text must be a number: "12abc" gives 0, not 12. Values out of range also give 0
// instead of being clamped, as 2147483648, one above INT32_MAX, shows. "$" and "0x" both introduce
// hexadecimal, so "$1F" is 16 + 15 = 31.
TEST(IniValue, AsIntegerReadsDecimalAndHexadecimalAndElseZero) {
    const TIntegerCase Cases[] = {
        {"42", 42},
        {"-7", -7},
        {"+7", 7},
        {"$1F", 31},
        {"0x1f", 31},
        {"0X10", 16},
        {"", 0},
        {"abc", 0},
        {"12abc", 0},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"2147483648", 0},
        {"99999999999999999999", 0},
        {"$", 0},
        {"-", 0},
        {"70000", 70000},
        {"1.5", 0},
        {"0x", 0},
    };
    for (const TIntegerCase& Case : Cases) {
        EXPECT_EQ(TIniValue("k", Case.Text).AsInteger(), Case.Expected) << Case.Text;
    }
}

// Other nonzero numbers are false, and the text is not trimmed, so "TRUE " with its trailing blank
// is false as well.
TEST(IniValue, AsBooleanIsOneOrTrue) {
    const std::pair<const char*, bool> Cases[] = {
        {"1", true},  {"TRUE", true}, {"true", true}, {"tRuE", true}, {"-1", false},
        {"0", false}, {"yes", false}, {"", false},    {"2", false},   {"TRUE ", false},
    };
    for (const auto& [Text, Expected] : Cases) {
        EXPECT_EQ(TIniValue("k", Text).AsBoolean(), Expected) << Text;
    }
    TIniValue Value("k", "");
    Value.SetAsBoolean(true);
    EXPECT_EQ(Value.AsString(), "1");
    Value.SetAsBoolean(false);
    EXPECT_EQ(Value.AsString(), "0");
}

TEST(IniValue, ConstructorsWriteTheTypedForms) {
    EXPECT_EQ(TIniValue("n", std::int32_t{-12}).Text(), "n=-12");
    EXPECT_EQ(TIniValue("n", true).Text(), "n=1");
    // Overload resolution prefers turning a literal's pointer into bool over building a
    // std::string, so this line guards against getting "n=1".
    EXPECT_EQ(TIniValue("n", "text").Text(), "n=text");
    EXPECT_EQ(TIniValue("n", 0.25).AsString(), TIniValue("m", std::string("0.25")).AsString());
    // The stored date is 17 digits without separators: year 2024, month 02, day 29, time 23 59 59,
    // then milliseconds 123.
    EXPECT_EQ(TIniValue("n", TIniDate{2024, 2, 29, 23, 59, 59, 123}).AsString(),
              "20240229235959123");
}

TEST(IniValue, AsFloatRoundTripsAndReadsJunkAsZero) {
    TIniValue Value("k", "");
    Value.SetAsFloat(1234.5678);
    EXPECT_DOUBLE_EQ(Value.AsFloat(), 1234.5678);
    // strtod would accept "inf", "nan" and "0x10", but here they count as junk. AsInteger, by
    // contrast, does read hexadecimal.
    const char* Zero[] = {"", "abc", "1.5x", "inf", "nan", "0x10"};
    for (const char* Text : Zero) EXPECT_EQ(TIniValue("k", Text).AsFloat(), 0.0) << Text;
    EXPECT_DOUBLE_EQ(TIniValue("k", "-2.5e3").AsFloat(), -2500.0);
}

TEST(IniValue, AsDateRoundTripsAndRejectsImpossibleDates) {
    const TIniDate Leap{2024, 2, 29, 23, 59, 59, 123};
    TIniValue Value("k", "");
    Value.SetAsDate(Leap);
    EXPECT_EQ(Value.AsString(), "20240229235959123");
    EXPECT_EQ(Value.AsDate(), Leap);

    // In order: month 0, hour 24, 29 February in a common year, letters in the month, and year 0.
    // All have the full 17 characters, so it is the content that gets them rejected.
    const char* Invalid[] = {"20240001000000000", "20240101240000000", "20230229000000000",
                             "2024ab01000000000", "00000101000000000"};
    for (const char* Text : Invalid) EXPECT_FALSE(TIniValue("k", Text).AsDate()) << Text;

    // A text as short as "2024" yields the current time instead of no date. That moment cannot be
    // predicted, so it is bracketed between two readings of the clock.
    const TIniDate Before = TIniDate::Now();
    const std::optional<TIniDate> Now = TIniValue("k", "2024").AsDate();
    const TIniDate After = TIniDate::Now();
    ASSERT_TRUE(Now);
    EXPECT_LE(Before, *Now);
    EXPECT_LE(*Now, After);
}

// Only the first equals sign splits the line; the second stays in the text. Tabs, blanks and the
// trailing CR are trimmed from both parts.
TEST(IniValue, FromLineTrimsNameAndText) {
    const TIniValue Value = TIniValue::FromLine("\t name \t=\t text = more \r");
    EXPECT_EQ(Value.Name, "name");
    EXPECT_EQ(Value.StringValue, "text = more");
}

}  // namespace
}  // namespace tallowmere

namespace tallowmere {
namespace {

// Whatever a file holds, loading it, saving it and loading the result gives the same document:
// a save never loses or rearranges what a load kept. The files are random lines made of the
// bytes that carry meaning to the loader, some of them bracketed like headers.
std::string RandomIniText(std::mt19937& Random) {
    static constexpr std::string_view Alphabet = "[]=#; \t\r\x1A\"\\aZ0\xEF\xBB\xBF";
    static constexpr std::string_view LineEnds[] = {"\r\n", "\n", "\r", "\r\r\n"};
    // Gives a number from 0 to N - 1. N must not be 0, since N - 1 would wrap around to the
    // largest size.
    const auto Below = [&Random](std::size_t N) {
        return std::uniform_int_distribution<std::size_t>(0, N - 1)(Random);
    };
    std::string Text;
    // Up to 11 lines with bodies of up to 4 characters: short enough that special bytes often land
    // at the start or end of a line, where they matter.
    for (std::size_t Line = Below(12); Line > 0; --Line) {
        std::string Body;
        for (std::size_t C = Below(5); C > 0; --C) Body += Alphabet[Below(Alphabet.size())];
        // About a third of the bodies are bracketed, as random brackets alone would seldom form a
        // header.
        Text += Below(3) == 0 ? "[" + Body + "]" : Body;
        // A lone "\r" does not end a line for the loader, so the next body is joined to this one.
        Text += LineEnds[Below(std::size(LineEnds))];
    }
    return Text;
}

TEST(IniFileEx, SaveReproducesWhatAnyFileLoadsAs) {
    // The fixed seed repeats the same files on each run with a given standard library, so a
    // failing round can be reproduced.
    std::mt19937 Random(20241220);
    test::TTempFolder Folder;
    const std::string First = Folder.File("first.ini");
    const std::string Second = Folder.File("second.ini");
    for (int Round = 0; Round < 1000; ++Round) {
        const std::string Bytes = RandomIniText(Random);
        test::WriteFile(First, Bytes);
        TIniFileEx Loaded(First);
        ASSERT_TRUE(Loaded.Loaded());
        // Second still holds the previous round's document, so the save has to replace it even
        // when this round loaded nothing.
        ASSERT_TRUE(Loaded.Save(Second, false));
        const TIniFileEx Again(Second);
        // Dump leaves out line numbers, which may shift when comments and blank lines are dropped.
        // The failure message prints the input with its control bytes escaped.
        ASSERT_EQ(test::Dump(Again), test::Dump(Loaded)) << testing::PrintToString(Bytes);
    }
}

}  // namespace
}  // namespace tallowmere
