// The stored connection string: AES-128-CBC with blank filling, one-line base64, the validating
// decoder, and the installation's key file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <random>

#include "ConfigTestSupport.h"
#include "config/Security.h"
#include "config/SecurityBase64.h"
#include "config/SecurityKey.h"

namespace tallowmere {
namespace {

using test::ReadFile;
using test::TTempFolder;
using test::WriteFile;

// A fresh random key made the way an installation makes it.
class Cipher : public testing::Test {
  protected:
    // Members are initialised in the order they are declared, so Folder has to stand before Key,
    // whose file is created inside it. GoogleTest builds a new fixture for each test, which gives
    // each test its own key.
    TTempFolder Folder;
    TCipherKey Key = LoadOrCreateKeyFile(Folder.File(KeyFileBaseName));
};

// Text is filled up to whole 16-byte blocks, and base64 turns each 3 bytes or part of them into 4
// characters. 17 characters fill 32 bytes, which make 11 groups and so 44 characters. A text of
// exactly 16 gets no extra block, and an empty text is stored as an empty string.
TEST_F(Cipher, StoredLengthFollowsWholeBlocks) {
    struct TCase {
        std::size_t PlainLength;
        std::size_t StoredLength;
        const char* Ending;
    };
    const TCase Cases[] = {{0, 0, ""},    {1, 24, "=="},  {16, 24, "=="},   {17, 44, "="},
                           {32, 44, "="}, {100, 152, ""}, {4096, 5464, "="}};
    for (const TCase& Case : Cases) {
        const std::string Stored =
            TEncoder::EncryptStringAES128(std::string(Case.PlainLength, 'a'), Key);
        EXPECT_EQ(Stored.size(), Case.StoredLength) << Case.PlainLength;
        EXPECT_TRUE(Stored.ends_with(Case.Ending)) << Stored;
        // The stored text becomes the value of one configuration line, so it must not contain line
        // breaks.
        EXPECT_EQ(Stored.find_first_of("\r\n"), std::string::npos);
    }
}

TEST_F(Cipher, DecryptionGivesTheTextExtendedWithBlanks) {
    const std::string Plain = "Driver=SQLite3;Database=/tmp/f.db;PWD=s3cr\xC3\xA9t";
    const std::string Back =
        TEncoder::DecryptStringAES128(TEncoder::EncryptStringAES128(Plain, Key), Key);
    // The original length is not stored, so the filling comes back with the text: these 45 bytes
    // return as 48. Callers have to allow for trailing blanks and cannot tell them from blanks
    // that were in the text.
    ASSERT_EQ(Back.size() % 16, 0u);
    EXPECT_EQ(Back.substr(0, Plain.size()), Plain);
    EXPECT_EQ(Back.find_first_not_of(' ', Plain.size()), std::string::npos);
    EXPECT_EQ(TEncoder::DecryptStringAES128("", Key), "");
    // Tabs and line breaks are legitimate in a connection string, so they must not make the
    // decrypted text count as unreadable.
    const std::string WithBreaks = "Driver=X;\tA=1;\r\nB=2";
    EXPECT_TRUE(TEncoder::DecryptStringAES128(TEncoder::EncryptStringAES128(WithBreaks, Key), Key)
                    .starts_with(WithBreaks));
}

// The limit of 4096 bytes is inclusive; one more would need another block, 4112 bytes in all.
TEST_F(Cipher, TooLongTextRaisesOutputBufferTooSmall) {
    EXPECT_NO_THROW(TEncoder::EncryptStringAES128(std::string(4096, 'a'), Key));
    try {
        TEncoder::EncryptStringAES128(std::string(4097, 'a'), Key);
        FAIL() << "no error";
    } catch (const ECipherError& E) {
        EXPECT_STREQ(E.what(), "Output buffer too small");
    }
    // 4112 bytes are 257 whole blocks of valid base64, so the size alone is the reason for the
    // refusal. It raises, where malformed stored text reads as empty.
    const std::string Oversized = EncodeBase64(std::vector<std::uint8_t>(4112, 0x41));
    EXPECT_THROW(TEncoder::DecryptStringAES128(Oversized, Key), ECipherError);
}

// A stored text has no room for a checksum, as 16 characters give exactly one block. A different
// key can therefore be noticed only from what the decryption yields.
TEST_F(Cipher, TextWrittenWithAnotherKeyReadsAsEmpty) {
    TTempFolder Other;
    const TCipherKey OtherKey = LoadOrCreateKeyFile(Other.File(KeyFileBaseName));
    for (const std::string& Plain :
         std::vector<std::string>{"Driver=PostgreSQL Unicode;Server=127.0.0.1;Pwd=x",
                                  std::string(16, 'k'), std::string(300, 'z')}) {
        const std::string Stored = TEncoder::EncryptStringAES128(Plain, Key);
        EXPECT_EQ(TEncoder::DecryptStringAES128(Stored, OtherKey), "") << Plain;
    }
}

TEST_F(Cipher, InvalidStoredTextsReadAsEmpty) {
    const std::string Good = TEncoder::EncryptStringAES128("Driver=SQLite3;Database=x", Key);
    // The 25 characters fill 32 bytes and are stored as 44, so each insertion at 22 puts one
    // unacceptable character into otherwise good text. The 20 characters of the last case decode
    // to 15 bytes, one short of a block.
    const std::string Half = Good.substr(0, Good.size() / 2);
    const std::string Invalid[] = {
        Half + " " + Good.substr(Half.size()),  // blank in the middle
        Half + "*" + Good.substr(Half.size()),
        Half + "-" + Good.substr(Half.size()),
        Half + "\r" + Good.substr(Half.size()),  // lone CR
        Half + "\n" + Good.substr(Half.size()),  // lone LF
        "QUJD"
        "A",                 // last group of one character
        Good.substr(0, 20),  // not whole blocks
    };
    for (const std::string& Text : Invalid) {
        EXPECT_EQ(TEncoder::DecryptStringAES128(Text, Key), "") << Text;
    }
}

// Blanks and tabs are accepted before a CR LF pair or at the end of the text, but not between
// characters of one line. The breaks at 10 and 30 fall inside groups of four, so groups must
// continue across lines.
TEST_F(Cipher, LineBreaksAndTrailingBlanksAreAccepted) {
    const std::string Plain(40, 'p');
    const std::string Good = TEncoder::EncryptStringAES128(Plain, Key);
    const std::string Broken =
        Good.substr(0, 10) + "\r\n" + Good.substr(10, 20) + "  \t\r\n" + Good.substr(30);
    EXPECT_EQ(TEncoder::DecryptStringAES128(Broken, Key).substr(0, 40), Plain);
    EXPECT_EQ(TEncoder::DecryptStringAES128(Good + "   ", Key).substr(0, 40), Plain);
}

// The cipher is plain AES-128-CBC: the first block of the NIST SP 800-38A F.2.1 example.
TEST(TEncoder, MatchesThePublishedAesCbcExample) {
    TCipherKey Nist;
    const std::uint8_t KeyBytes[] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                     0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
    std::memcpy(Nist.Key.data(), KeyBytes, 16);
    for (int I = 0; I < 16; ++I)
        Nist.IV[static_cast<std::size_t>(I)] = static_cast<std::uint8_t>(I);
    // The text is exactly one block, so no blanks are added and the result can be compared with
    // the published block. It has no zero byte, which would end the string early.
    const std::string Plain = "\x6b\xc1\xbe\xe2\x2e\x40\x9f\x96\xe9\x3d\x7e\x11\x73\x93\x17\x2a";
    const std::vector<std::uint8_t> Expected = {0x76, 0x49, 0xab, 0xac, 0x81, 0x19, 0xb2, 0x46,
                                                0xce, 0xe9, 0x8e, 0x9b, 0x12, 0xe9, 0x19, 0x7d};
    EXPECT_EQ(TEncoder::EncryptStringAES128(Plain, Nist), EncodeBase64(Expected));
}

// Reading stops at the first "=", so what follows it is ignored, even invalid characters. Padding
// may be missing: "QUI" carries 18 bits and gives 2 bytes, while a lone "Q" carries 6 bits, too
// few for one byte, and is refused.
TEST(Base64, DecoderRules) {
    struct TCase {
        const char* Text;
        // Empty optional means the text is refused; an empty string is a valid result of no bytes,
        // as for "" and "=".
        std::optional<std::string> Bytes;
    };
    const TCase Cases[] = {
        {"", std::string()},
        {"QUJD", std::string("ABC")},
        {"QUI=", std::string("AB")},
        {"QQ==", std::string("A")},
        {"QUI", std::string("AB")},
        {"QQ", std::string("A")},
        {"Q", std::nullopt},
        {"QUJD=garbage*", std::string("ABC")},
        {"QU\r\nJD", std::string("ABC")},
        {"QUJD  \r\nQUJD", std::string("ABCABC")},
        {"QU JD", std::nullopt},
        {"QU\tJD", std::nullopt},
        {"QU\rJD", std::nullopt},
        {"QUJD\r", std::nullopt},
        {"QU-D", std::nullopt},
        {"=", std::string()},
        {"+/+/", std::string("\xfb\xff\xbf")},
    };
    for (const TCase& Case : Cases) {
        const auto Decoded = DecodeBase64(Case.Text);
        if (!Case.Bytes) {
            EXPECT_FALSE(Decoded) << Case.Text;
            continue;
        }
        ASSERT_TRUE(Decoded) << Case.Text;
        EXPECT_EQ(std::string(Decoded->begin(), Decoded->end()), *Case.Bytes) << Case.Text;
    }
}

// The key file lies beside the configuration and takes its name with the extension changed. It
// holds 32 raw bytes, the 16 of the key followed by the 16 of the initialisation vector.
TEST(KeyFile, IsCreatedOnceWithOwnerOnlyPermissions) {
    TTempFolder Folder;
    const std::string FileName = KeyFileNameFor(Folder.File("NetFlow.ini"));
    EXPECT_EQ(FileName, Folder.File("NetFlow.key"));
    EXPECT_FALSE(LoadKeyFile(FileName));

    const TCipherKey First = LoadOrCreateKeyFile(FileName);
    struct stat St {};
    ASSERT_EQ(::stat(FileName.c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 07777, 0600u);
    EXPECT_EQ(St.st_size, 32);
    const std::string Bytes = ReadFile(FileName);
    EXPECT_EQ(std::memcmp(Bytes.data(), First.Key.data(), 16), 0);
    EXPECT_EQ(std::memcmp(Bytes.data() + 16, First.IV.data(), 16), 0);

    // The second call must read the existing file. A newly made key would leave the connection
    // strings stored so far unreadable.
    const TCipherKey Second = LoadOrCreateKeyFile(FileName);
    EXPECT_EQ(Second.Key, First.Key);
    EXPECT_EQ(Second.IV, First.IV);
    EXPECT_NE(First.Key, TCipherKey().Key);
}

TEST(KeyFile, InstallationsGetDifferentKeys) {
    TTempFolder A;
    TTempFolder B;
    EXPECT_NE(LoadOrCreateKeyFile(A.File(KeyFileBaseName)).Key,
              LoadOrCreateKeyFile(B.File(KeyFileBaseName)).Key);
}

// A key is created just where no file exists. A file of the wrong size, even an empty one, raises
// and is left as it was, because overwriting it would destroy what might still be restored.
TEST(KeyFile, DamagedKeyFileIsNeverReplaced) {
    TTempFolder Folder;
    const std::string FileName = Folder.File(KeyFileBaseName);
    for (const std::string& Damaged : {std::string(31, 'k'), std::string(33, 'k'), std::string()}) {
        WriteFile(FileName, Damaged);
        EXPECT_FALSE(LoadKeyFile(FileName));
        EXPECT_THROW(LoadOrCreateKeyFile(FileName), ECipherError);
        EXPECT_EQ(ReadFile(FileName), Damaged);
    }
}

// The key's folder is not created on demand, and a key that cannot be saved is not handed out,
// since text encrypted with it could not be read later.
TEST(KeyFile, MissingFolderRaises) {
    TTempFolder Folder;
    EXPECT_THROW(LoadOrCreateKeyFile(Folder.File("no/NetFlow.key")), ECipherError);
}

}  // namespace
}  // namespace tallowmere

namespace tallowmere {
namespace {

// Stored texts edited at random either read as empty or as text; they never crash the reader.
TEST(TEncoder, DamagedStoredTextsNeverGiveBinaryGarbage) {
    TTempFolder Folder;
    const TCipherKey Key = LoadOrCreateKeyFile(Folder.File(KeyFileBaseName));
    const std::string Stored = TEncoder::EncryptStringAES128("Driver=SQLite3;Database=/x.db", Key);
    // A fixed seed makes the edits repeatable, so a failure can be reproduced.
    std::mt19937 Random(7);
    // Besides the base64 characters this has padding, blanks, line breaks and an invalid "*", so
    // edits reach the decoder's rules as well as the decryption.
    static constexpr std::string_view Alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/= \t\r\n*";
    for (int Round = 0; Round < 2000; ++Round) {
        std::string Text = Stored;
        const auto Below = [&Random](std::size_t N) {
            return std::uniform_int_distribution<std::size_t>(0, N - 1)(Random);
        };
        // One to three characters are replaced, so the length stays the same. In CBC a changed
        // byte garbles its own block and flips the same bits in the next one.
        for (int Edits = 1 + static_cast<int>(Below(3)); Edits > 0; --Edits) {
            Text[Below(Text.size())] = Alphabet[Below(Alphabet.size())];
        }
        const std::string Plain = TEncoder::DecryptStringAES128(Text, Key);
        for (char C : Plain) {
            // The cast matters where char is signed: bytes of non-ASCII UTF-8 text would be
            // negative and fail the comparison with 0x20. An empty result passes, as the loop then
            // checks nothing.
            ASSERT_TRUE(static_cast<unsigned char>(C) >= 0x20 || C == '\t' || C == '\r' ||
                        C == '\n')
                << Text;
        }
    }
}

}  // namespace
}  // namespace tallowmere
