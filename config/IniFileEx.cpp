// Loading and saving the order-preserving document. Lines end at LF or CR LF on reading and with
// CR LF on writing; a Ctrl-Z ends the file; the new file replaces the old one only once it is
// completely on disk.
#include "config/IniFileEx.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "files/WholeFile.h"
#include "text/TextRules.h"

namespace tallowmere {

namespace {

constexpr char CtrlZ = 0x1A;

// Builds sections line by line as the loader meets them.
class TLineParser {
  public:
    explicit TLineParser(std::vector<std::unique_ptr<TIniSection>>& ASections)
        : FSections(ASections) {}

    // Number: the line's place in the file, counted from 1.
    void Line(std::string_view Raw, int Number) {
        const std::string Text = Trim(Raw);
        if (Text.size() < 2 || Text.front() == '#') return;
        if (Text.size() >= 3 && Text.front() == '[' && Text.back() == ']') {
            Flush();
            FCurrent = std::make_unique<TIniSection>(
                Trim(std::string_view(Text).substr(1, Text.size() - 2)));
            FCurrent->Line = Number;
            return;
        }
        if (!FCurrent) FCurrent = std::make_unique<TIniSection>(DefaultSectionName);
        FCurrent->Add(TIniValue::FromLine(Text)).Line = Number;
    }
    // The section under construction joins the document only when it holds a value.
    void Flush() {
        if (FCurrent && FCurrent->Count() > 0) FSections.push_back(std::move(FCurrent));
        FCurrent.reset();
    }
    void Drop() { FCurrent.reset(); }

  private:
    std::vector<std::unique_ptr<TIniSection>>& FSections;
    std::unique_ptr<TIniSection> FCurrent;
};

// Splits a byte stream into lines: LF or CR LF ends a line, a lone CR is dropped, Ctrl-Z ends
// the text. Returns false once Ctrl-Z was met.
class TLineSplitter {
  public:
    explicit TLineSplitter(TLineParser& AParser) : FParser(AParser) {}

    bool Feed(std::string_view Bytes) {
        for (char C : Bytes) {
            if (C == CtrlZ) return false;
            if (FPendingCR && C != '\n') FPendingCR = false;  // lone CR: dropped
            if (C == '\r') {
                FPendingCR = true;
            } else if (C == '\n') {
                FPendingCR = false;
                FParser.Line(FLine, ++FNumber);
                FLine.clear();
            } else {
                FLine.push_back(C);
            }
        }
        return true;
    }
    void End() {
        if (!FLine.empty()) FParser.Line(FLine, ++FNumber);
        FLine.clear();
    }

  private:
    TLineParser& FParser;
    std::string FLine;
    int FNumber = 0;  // lines ended so far
    bool FPendingCR = false;
};

// A line break or a Ctrl-Z inside a name or text would change the file's structure on the next
// load (a Ctrl-Z would even cut off everything after it); they are written as blanks.
std::string LineSafe(std::string_view Text) {
    std::string Safe(Text);
    std::replace_if(
        Safe.begin(), Safe.end(), [](char C) { return C == '\r' || C == '\n' || C == CtrlZ; }, ' ');
    return Safe;
}

std::string DocumentText(const std::vector<std::unique_ptr<TIniSection>>& Sections) {
    std::string Text;
    for (const auto& Section : Sections) {
        if (Section->Count() == 0) continue;
        if (!Text.empty()) Text += "\r\n";
        // "[]" would read back as an entry; "[ ]" reads back as the section with the empty name.
        const std::string Name = LineSafe(Trim(Section->Name));
        Text += '[';
        Text += Name.empty() ? std::string(" ") : Name;
        Text += "]\r\n";
        for (int I = 0; I < Section->Count(); ++I) {
            Text += LineSafe(Section->ValueByIndex(I)->Text()) + "\r\n";
        }
    }
    return Text;
}

// The file a name stands for: a symbolic link is followed, so that replacing the file keeps the
// link and replaces its target.
std::string RealTarget(const std::string& FileName) {
    std::error_code Ec;
    if (std::filesystem::is_symlink(FileName, Ec)) {
        const std::filesystem::path Target = std::filesystem::weakly_canonical(FileName, Ec);
        if (!Ec) return Target.string();
    }
    return FileName;
}

}  // namespace

TIniFileEx::TIniFileEx(std::string AFileName) : FFileName(std::move(AFileName)) {
    FLoaded = Load(FFileName);
}

bool TIniFileEx::Load(const std::string& AFileName) {
    FFileName = AFileName;
    struct stat St {};
    if (::stat(AFileName.c_str(), &St) != 0 || S_ISDIR(St.st_mode)) return false;
    TLineParser Parser(FSections);
    TLineSplitter Splitter(Parser);
    if (!ReadFileChunks(AFileName, [&](std::string_view Bytes) { return Splitter.Feed(Bytes); })) {
        Parser.Drop();
        return false;
    }
    Splitter.End();
    Parser.Flush();
    return true;
}

bool TIniFileEx::Save(const std::string& AFileName, bool FailIfExists) {
    FFileName = AFileName;
    TFileReplacement How;
    How.Mode = 0666;
    How.KeepOwnerAndMode = true;  // the new file takes the old one's place, owner and permissions
    How.FailIfExists = FailIfExists;
    return ReplaceFile(RealTarget(AFileName), DocumentText(FSections), How);
}

TIniSection* TIniFileEx::GetSectionByName(std::string_view SectionName) const {
    for (const auto& Section : FSections) {
        if (SameTextAscii(Section->Name, SectionName)) return Section.get();
    }
    return nullptr;
}

TIniSection* TIniFileEx::GetSectionByIndex(int Idx) const {
    if (Idx < 0 || Idx >= Count()) return nullptr;
    return FSections[static_cast<std::size_t>(Idx)].get();
}

std::unique_ptr<TIniSections> TIniFileEx::GetSectionsByName(std::string_view SectionNames) const {
    std::vector<std::string> Names = SplitNameList(SectionNames);
    std::sort(Names.begin(), Names.end(), [](const std::string& A, const std::string& B) {
        return CompareTextAscii(A, B) < 0;
    });
    Names.erase(
        std::unique(Names.begin(), Names.end(),
                    [](const std::string& A, const std::string& B) { return SameTextAscii(A, B); }),
        Names.end());
    auto Result = std::make_unique<TIniSections>();
    for (const std::string& Name : Names) {
        for (const auto& Section : FSections) {
            if (SameTextAscii(Section->Name, Name)) Result->AddSection(*Section);
        }
    }
    return Result;
}

bool TIniFileEx::DeleteSectionsByName(std::string_view SectionNames) {
    const std::vector<std::string> Names = SplitNameList(SectionNames);
    const auto Listed = [&Names](const std::unique_ptr<TIniSection>& Section) {
        return std::any_of(Names.begin(), Names.end(), [&Section](const std::string& Name) {
            return SameTextAscii(Section->Name, Name);
        });
    };
    FSections.erase(std::remove_if(FSections.begin(), FSections.end(), Listed), FSections.end());
    return true;
}

TIniValue& TIniFileEx::GetIniValue(std::string_view SectionName, std::string_view ValueName) {
    TIniSection* Section = GetSectionByName(SectionName);
    return Section ? Section->GetValue(ValueName) : FDummyValue;
}

TIniSection& TIniFileEx::AddSection(std::string Name) {
    FSections.push_back(std::make_unique<TIniSection>(std::move(Name)));
    return *FSections.back();
}

std::vector<std::string> SplitNameList(std::string_view Names) {
    const auto IsBlank = [](char C) { return static_cast<unsigned char>(C) <= 0x20; };
    std::vector<std::string> List;
    std::size_t I = 0;
    const auto SkipBlanks = [&] {
        while (I < Names.size() && IsBlank(Names[I])) ++I;
    };
    SkipBlanks();
    while (I < Names.size()) {
        std::string Name;
        if (Names[I] == '"') {
            for (++I; I < Names.size(); ++I) {
                if (Names[I] != '"') {
                    Name.push_back(Names[I]);
                } else if (I + 1 < Names.size() && Names[I + 1] == '"') {
                    Name.push_back('"');
                    ++I;
                } else {
                    ++I;
                    break;
                }
            }
        } else {
            while (I < Names.size() && Names[I] != ',' && !IsBlank(Names[I]))
                Name.push_back(Names[I++]);
        }
        List.push_back(std::move(Name));
        SkipBlanks();
        if (I < Names.size() && Names[I] == ',') {
            ++I;
            SkipBlanks();
            if (I == Names.size()) List.emplace_back();  // a trailing comma names the empty text
        }
    }
    return List;
}

}  // namespace tallowmere
