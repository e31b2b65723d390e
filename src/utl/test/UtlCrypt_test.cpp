/*
 * Tests the AES class, the string encryption built on it and the Base64 helpers, each against an
 * independent source. The block cipher is compared with published vectors, its own second
 * implementation and Crypto++; the string layer is compared with a Crypto++ pipeline of padding,
 * ECB and Base64. Further tests fix the behaviour for bad input: a refused key or length leaves
 * the output buffer untouched, and damaged cipher text gives an empty or shortened string. Random
 * data comes from fixed seeds, so a failure repeats on the next run.
 */
#include "utl/UtlCrypt.h"

#include <cryptopp/aes.h>
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Takes two digits at a time; an odd digit at the end is ignored.
std::string unhex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

std::string tohex(const std::string& bytes)
{
    static const char* d = "0123456789abcdef";
    std::string out;
    // The unsigned type matters: with a signed char, bytes from 0x80 up would give negative table
    // indexes.
    for (unsigned char c : bytes) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

std::string randomBytes(std::mt19937& rng, size_t n)
{
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng() & 0xff);
    return s;
}

// Passes the whole text in one call, so its length must be a multiple of the block length the
// object was keyed with.
std::string ecb(UtlAES& aes, const std::string& in, bool enc)
{
    std::string out(in.size(), '\0');
    if (enc)
        aes.encrypt(in.data(), out.data(), in.size(), UtlAES::ECB);
    else
        aes.decrypt(in.data(), out.data(), in.size(), UtlAES::ECB);
    return out;
}

// Known answers: FIPS-197 appendix C for AES, and the Rijndael reference
// vectors (Gladman; NESSIE) for the wider blocks.
TEST(UtlAES, KnownAnswers)
{
    // The block length is not listed but follows from the plain text: 32 hex digits mean 16 bytes,
    // 64 mean 32 bytes.
    const struct {
        const char* key;
        const char* plain;
        const char* cipher;
        int rounds;
    } cases[] = {
        // FIPS-197 C.1 AES-128
        { "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
            "69c4e0d86a7b0430d8cdb78070b4c55a", 10 },
        // FIPS-197 C.2 AES-192
        { "000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
            "dda97ca4864cdfe06eaf70a0ec0d7191", 12 },
        // FIPS-197 C.3 AES-256
        { "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
            "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089", 14 },
        // 32-byte block, 16-, 24- and 32-byte keys
        { "2b7e151628aed2a6abf7158809cf4f3c",
            "3243f6a8885a308d313198a2e03707344a4093822299f31d0082efa98ec4e6c8",
            "7d15479076b69a46ffb3b3beae97ad8313f622f67fedb487de9f06b9ed9c8f19", 14 },
        { "2b7e151628aed2a6abf7158809cf4f3c762e7160f38b4da5",
            "3243f6a8885a308d313198a2e03707344a4093822299f31d0082efa98ec4e6c8",
            "5d7101727bb25781bf6715b0e6955282b9610e23a43c2eb062699f0ebf5887b2", 14 },
        { "2b7e151628aed2a6abf7158809cf4f3c762e7160f38b4da56a784d9045190cfe",
            "3243f6a8885a308d313198a2e03707344a4093822299f31d0082efa98ec4e6c8",
            "a49406115dfb30a40418aafa4869b7c6a886ff31602a7dd19c889dc64f7e4e7a", 14 },
        // 24-byte block, 32-byte key (NESSIE set 1 vector 0)
        { "8000000000000000000000000000000000000000000000000000000000000000",
            "000000000000000000000000000000000000000000000000",
            "06eb844dec23f29f029be85fdce578cec5c663ce0c70403c", 14 },
    };
    for (const auto& c : cases) {
        const std::string key = unhex(c.key);
        const std::string plain = unhex(c.plain);
        UtlAES aes;
        // ECB does not chain blocks, so no initial vector is given.
        aes.makeKey(key.data(), nullptr, static_cast<int>(key.size()), static_cast<int>(plain.size()));
        ASSERT_TRUE(aes.isKeySet());
        EXPECT_EQ(aes.rounds(), c.rounds) << c.key;
        const std::string cipher = ecb(aes, plain, true);
        EXPECT_EQ(tohex(cipher), c.cipher) << c.key;
        // The same object decrypts what it encrypted, so one makeKey call must prepare both
        // directions.
        EXPECT_EQ(tohex(ecb(aes, cipher, false)), c.plain) << c.key;
    }
}

TEST(UtlAES, RoundsByKeyAndBlockLength)
{
    // Rows are key lengths and columns block lengths of 16, 24 and 32 bytes. The longer of the two
    // decides: rounds are its count of 4-byte words plus 6, so a 16-byte key with a 24-byte block
    // needs 6 + 6 = 12.
    const int expected[3][3] = { { 10, 12, 14 }, { 12, 12, 14 }, { 14, 14, 14 } };
    // One 32-byte buffer serves all key lengths; shorter keys use its beginning.
    const std::string key(32, 'k');
    for (int k = 0; k < 3; ++k)
        for (int b = 0; b < 3; ++b) {
            UtlAES aes;
            aes.makeKey(key.data(), nullptr, 16 + 8 * k, 16 + 8 * b);
            EXPECT_EQ(aes.rounds(), expected[k][b]) << "key " << 16 + 8 * k << " block " << 16 + 8 * b;
        }
}

// The table-driven AES round and the textbook round must agree, and every
// key and block length must decrypt what it encrypted.
TEST(UtlAES, GeneralRoundMatchesFastRoundAndInverts)
{
    std::mt19937 rng(7);
    for (int keyLen : { 16, 24, 32 })
        for (int blockLen : { 16, 24, 32 })
            for (int trial = 0; trial < 20; ++trial) {
                const std::string key = randomBytes(rng, static_cast<size_t>(keyLen));
                const std::string in = randomBytes(rng, static_cast<size_t>(blockLen));
                UtlAES aes;
                aes.makeKey(key.data(), nullptr, keyLen, blockLen);
                std::string fast(in.size(), '\0'), general(in.size(), '\0'), back(in.size(), '\0');
                aes.encryptBlock(in.data(), fast.data());
                // Both rounds get the same input and key, so a difference points to the round code
                // and not to the data.
                aes.encryptBlockGeneral(in.data(), general.data());
                ASSERT_EQ(fast, general) << keyLen << "/" << blockLen;
                aes.decryptBlock(fast.data(), back.data());
                ASSERT_EQ(back, in) << keyLen << "/" << blockLen;
                // The general decryption also starts from the fast cipher text, so each decryptor
                // is checked against the same block.
                aes.decryptBlockGeneral(fast.data(), back.data());
                ASSERT_EQ(back, in) << keyLen << "/" << blockLen;
            }
}

// AES-128/192/256 in ECB, CBC and CFB against Crypto++, with the buffer
// split over two calls so that the chain must carry over.
TEST(UtlAES, ModesMatchCryptopp)
{
    std::mt19937 rng(11);
    for (int keyLen : { 16, 24, 32 })
        for (int mode : { UtlAES::ECB, UtlAES::CBC, UtlAES::CFB }) {
            const std::string key = randomBytes(rng, static_cast<size_t>(keyLen));
            const std::string iv = randomBytes(rng, 16);
            // Seven blocks, 112 bytes, leave several blocks on both sides of each split below.
            const std::string plain = randomBytes(rng, 16 * 7);
            std::string expected(plain.size(), '\0');
            const auto* k = reinterpret_cast<const CryptoPP::byte*>(key.data());
            const auto* v = reinterpret_cast<const CryptoPP::byte*>(iv.data());
            const auto* p = reinterpret_cast<const CryptoPP::byte*>(plain.data());
            auto* e = reinterpret_cast<CryptoPP::byte*>(expected.data());
            if (mode == UtlAES::ECB) {
                CryptoPP::ECB_Mode<CryptoPP::AES>::Encryption m(k, key.size());
                m.ProcessData(e, p, plain.size());
            } else if (mode == UtlAES::CBC) {
                CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption m(k, key.size(), v);
                m.ProcessData(e, p, plain.size());
            } else {
                // Crypto++ feeds back a full block in CFB by default, so the class has to use
                // 16-byte feedback to match.
                CryptoPP::CFB_Mode<CryptoPP::AES>::Encryption m(k, key.size(), v);
                m.ProcessData(e, p, plain.size());
            }

            UtlAES aes;
            aes.makeKey(key.data(), iv.data(), keyLen, 16);
            std::string got(plain.size(), '\0');
            // The first call covers three blocks and the second the other four. In CBC and CFB the
            // fourth block depends on the third cipher block, so the result matches only if the
            // object keeps it between calls.
            aes.encrypt(plain.data(), got.data(), 48, mode);
            aes.encrypt(plain.data() + 48, got.data() + 48, plain.size() - 48, mode);
            EXPECT_EQ(tohex(got), tohex(expected)) << "key " << keyLen << " mode " << mode;

            // Decrypt in place, again in two calls, from a fresh chain.
            aes.resetChain();
            // The split now falls after two blocks instead of three. Input and output are the same
            // buffer, so in CBC and CFB each cipher block must be saved before it is overwritten,
            // as the next block needs it.
            aes.decrypt(got.data(), got.data(), 32, mode);
            aes.decrypt(got.data() + 32, got.data() + 32, got.size() - 32, mode);
            EXPECT_EQ(got, plain) << "key " << keyLen << " mode " << mode;
        }
}

TEST(UtlAES, RefusesBadKeysAndLengths)
{
    const std::string in(32, 'x');
    const std::string key(32, 'k');
    {
        UtlAES aes; // never keyed: output untouched
        std::string out(32, '-');
        aes.encrypt(in.data(), out.data(), 32);
        aes.encryptBlock(in.data(), out.data());
        EXPECT_EQ(out, std::string(32, '-'));
    }
    // The pairs are key and block length. A wrong value in either one must be refused: 15, 0 and
    // 33 are bad keys, 20 is a bad block.
    for (auto [k, b] : { std::pair { 15, 16 }, { 16, 20 }, { 0, 16 }, { 33, 32 } }) {
        UtlAES aes;
        aes.makeKey(key.data(), nullptr, k, b);
        EXPECT_FALSE(aes.isKeySet()) << k << "/" << b;
    }
    {
        UtlAES aes;
        aes.makeKey(nullptr, nullptr, 16, 16);
        EXPECT_FALSE(aes.isKeySet());
    }
    // This object has a valid key, so only the lengths can be the reason for leaving the output
    // alone.
    UtlAES aes;
    aes.makeKey(key.data(), nullptr, 16, 16);
    std::string out(32, '-');
    aes.encrypt(in.data(), out.data(), 20); // not whole blocks
    aes.decrypt(in.data(), out.data(), 0);
    EXPECT_EQ(out, std::string(32, '-'));
}

TEST(UtlAES, XorWithChain)
{
    const std::string key(16, 'k');
    const std::string iv = unhex("0102030405060708090a0b0c0d0e0f10");
    UtlAES aes;
    aes.makeKey(key.data(), iv.data(), 16, 16);
    // The buffer starts as zeros, so after the XOR its first block shows the chain value itself,
    // here the initial vector.
    std::string buf(20, '\0');
    aes.xorWithChain(buf.data());
    EXPECT_EQ(buf.substr(0, 16), iv);
    EXPECT_EQ(buf.substr(16), std::string(4, '\0')); // only one block is touched
}

// ---------------------------------------------------------------------------

std::string cryptoppWrap(const std::string& key, const std::string& plain)
{
    std::string out;
    // Exactly 16 bytes are read from the key's data, so callers must pass at least that many.
    CryptoPP::ECB_Mode<CryptoPP::AES>::Encryption m(reinterpret_cast<const CryptoPP::byte*>(key.data()), 16);
    // The source pumps all its data while it is constructed, so out is complete when the statement
    // ends. The false argument keeps line breaks out of the Base64 text.
    CryptoPP::StringSource s(plain, true,
        new CryptoPP::StreamTransformationFilter(m,
            new CryptoPP::Base64Encoder(new CryptoPP::StringSink(out), false),
            CryptoPP::StreamTransformationFilter::PKCS_PADDING));
    return out;
}

// Longer than 16 characters on purpose: the tests expect the same result as with the first 16
// alone.
const std::string kKey = "0123456789abcdefIGNORED";

TEST(UtlAESEncryption, MatchesAes128EcbPkcs7Base64)
{
    UtlAESEncryption c(kKey);
    // The lengths 0, 1, 15, 16 and 17 lie around the block boundary, where padding changes the
    // number of blocks.
    for (const std::string& plain : std::vector<std::string> { "", "a", "exactly16bytes!!", "fifteen bytes..",
             "seventeen bytes!!", "user-1234@example", std::string(100, 'z'), std::string("caf\xc3\xa9") }) {
        const std::string enc = c.encrypt(plain);
        EXPECT_EQ(enc, cryptoppWrap(kKey.substr(0, 16), plain)) << plain;
        // Padding is always added, so a text of 16 bytes grows to 32. Base64 then turns each
        // started group of three bytes into four characters: (32 + 2) / 3 * 4 = 44.
        const size_t padded = (plain.size() / 16 + 1) * 16;
        EXPECT_EQ(enc.size(), (padded + 2) / 3 * 4) << plain;
        EXPECT_EQ(c.decrypt(enc), plain) << plain;
    }
}

TEST(UtlAESEncryption, Shapes)
{
    UtlAESEncryption c(kKey);
    const std::string empty = c.encrypt("");
    // An empty text still gives one block of padding. Its 16 bytes are five groups of three and
    // one byte over, hence 24 characters ending in two equals signs.
    EXPECT_EQ(empty.size(), 24u);
    EXPECT_EQ(empty.substr(22), "==");

    const std::string sixteen = c.encrypt("0123456789ABCDEF");
    EXPECT_EQ(sixteen.size(), 44u);
    EXPECT_EQ(utlBase64Decode(sixteen).size(), 32u);
    EXPECT_EQ(c.decrypt(sixteen), "0123456789ABCDEF");

    // ECB: equal plain blocks give equal cipher blocks.
    const std::string twice = utlBase64Decode(c.encrypt("sameblock16bytessameblock16bytes"));
    // The 32 bytes of text are followed by a full block of padding, which makes 48.
    ASSERT_EQ(twice.size(), 48u);
    EXPECT_EQ(twice.substr(0, 16), twice.substr(16, 16));
}

TEST(UtlAESEncryption, DecryptOfDamagedInput)
{
    UtlAESEncryption c(kKey);
    // Not Base64 at all.
    EXPECT_EQ(c.decrypt("=AAAA"), "");
    EXPECT_EQ(c.decrypt(""), "");
    // 15 decoded bytes are not decrypted but go through the padding check:
    // the trailing 0x01 is dropped.
    const std::string fifteen = std::string("ABCDEFGHIJKLMN") + '\x01';
    EXPECT_EQ(c.decrypt(utlBase64Encode(fifteen)), "ABCDEFGHIJKLMN");
    // A trailing byte that claims more padding than it has clears the text.
    const std::string badPad = std::string("ABCDEFGHIJKLM") + "\x02\x03";
    // The last byte, 3, asks for three padding bytes of that value, but the byte before it is 2.
    EXPECT_EQ(c.decrypt(utlBase64Encode(badPad)), "");
    // A wrong key fails the padding check, whatever the last byte decrypts
    // to (garbage must never come back as a user id or token).
    for (const char* k : { "fedcba9876543210", "another key 0001", "another key 0002", "another key 0003" }) {
        // Keys and texts are fixed and ECB takes no random input, so each pair gives the same
        // outcome on every run.
        UtlAESEncryption other(k);
        EXPECT_EQ(other.decrypt(c.encrypt("secret token value")), "") << k;
        EXPECT_EQ(other.decrypt(c.encrypt("another secret")), "") << k;
    }
    // A plain text with a zero byte comes back cut at it.
    EXPECT_EQ(c.decrypt(c.encrypt(std::string("ab\0cd", 5))), "ab");
}

TEST(UtlAESEncryption, ShortKeyIsZeroFilled)
{
    UtlAESEncryption shortKey("short");
    // Five letters and eleven zero bytes make the full 16-byte key.
    UtlAESEncryption padded(std::string("short") + std::string(11, '\0'));
    EXPECT_EQ(shortKey.encrypt("hello"), padded.encrypt("hello"));
    EXPECT_EQ(shortKey.decrypt(shortKey.encrypt("hello")), "hello");
}

TEST(UtlBase64, EncodeDecode)
{
    // The bytes are std::string because one case contains a zero byte and needs an explicit
    // length. The last two cases bring out the characters / and + of the alphabet.
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        { "", "" },
        { "a", "YQ==" },
        { "ab", "YWI=" },
        { "abc", "YWJj" },
        { "abcd", "YWJjZA==" },
        { std::string("\xff\xfe\x00\x3f", 4), "//4APw==" },
        { "\xfb\xef", "++8=" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utlBase64Encode(c.bytes), c.text);
        EXPECT_EQ(utlBase64Decode(c.text), c.bytes) << c.text;
    }
    // Lenient decoding: missing padding, a stop at the first foreign
    // character, and a lone final character giving nothing.
    EXPECT_EQ(utlBase64Decode("YWI"), "ab");
    // The line break ends the decoding, so the valid group after it is not read.
    EXPECT_EQ(utlBase64Decode("YWJj\nZA=="), "abc");
    // The lone Z carries only six bits, too few for another byte.
    EXPECT_EQ(utlBase64Decode("YWJjZ"), "abc");
    EXPECT_EQ(utlBase64Decode("=YWJj"), "");

    std::mt19937 rng(3);
    // Lengths 0 to 69 cover each remainder of a division by three, and so each form of padding,
    // many times.
    for (size_t n = 0; n < 70; ++n) {
        const std::string bytes = randomBytes(rng, n);
        const std::string text = utlBase64Encode(bytes);
        EXPECT_EQ(text.size(), (n + 2) / 3 * 4);
        EXPECT_EQ(utlBase64Decode(text), bytes) << n;
    }
}

} // namespace
