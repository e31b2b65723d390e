#pragma once
// Text cipher for values the product keeps in the registry, and Base64.
//
// UtlAES is the block-cipher engine: Rijndael with block and key lengths of
// 16, 24 or 32 bytes and the chaining modes ECB, CBC and CFB. With a 16-byte
// block it is AES (FIPS-197). UtlAESEncryption wraps it as AES-128-ECB with
// PKCS #7 padding and Base64 text, the form the account entries are stored in.
//
//   UtlAESEncryption c(key);               // key: at least 16 bytes
//   std::string stored = c.encrypt("id");  // Base64 text
//   std::string plain = c.decrypt(stored); // "" when it does not decrypt
//
// Nothing here logs (the texts are secrets). Every UtlAESEncryption call works
// on an engine of its own, so one object may be used from several threads; a
// UtlAES engine belongs to one thread at a time.

#include <cstddef>
#include <cstdint>
#include <string>

class UtlAES {
public:
    enum Mode : int {
        ECB = 0,
        CBC = 1,
        CFB = 2,
    };

    static constexpr int kMaxBlock = 32;
    static constexpr int kMaxRounds = 14;

    UtlAES();
    virtual ~UtlAES();

    // Keys the engine. Does nothing when key is null or a length is not 16,
    // 24 or 32. chain (block-length bytes; null means zeros) becomes both the
    // initial and the current chain block.
    void makeKey(const char* key, const char* chain, int keyLength = 16, int blockLength = 16);

    // One block of the block length. Nothing happens while no key is set.
    void encryptBlock(const char* in, char* out);
    void decryptBlock(const char* in, char* out);

    // The general Rijndael round for any block length; encryptBlock uses it
    // for blocks of 24 and 32 bytes and the table-driven AES round for 16.
    void encryptBlockGeneral(const char* in, char* out);
    void decryptBlockGeneral(const char* in, char* out);

    // n bytes block by block in the given mode; nothing happens when no key
    // is set, n is 0 or n is not a multiple of the block length. The current
    // chain carries over from one call to the next. in may equal out.
    void encrypt(const char* in, char* out, size_t n, int mode = ECB);
    void decrypt(const char* in, char* out, size_t n, int mode = ECB);

    // XORs the current chain into the first block-length bytes of buffer.
    void xorWithChain(char* buffer) const;
    // Restores the current chain to the initial one.
    void resetChain();

    bool isKeySet() const { return mKeySet; }
    int keyLength() const { return mKeyLength; }
    int blockLength() const { return mBlockLength; }
    int rounds() const { return mRounds; }

private:
    bool mKeySet = false;
    uint32_t mEncKeys[kMaxRounds + 1][8] = {};
    uint32_t mDecKeys[kMaxRounds + 1][8] = {};
    int mKeyLength = 0;
    int mBlockLength = 0;
    int mRounds = 0;
    uint8_t mInitialChain[kMaxBlock] = {};
    uint8_t mChain[kMaxBlock] = {};
    uint8_t mWork[kMaxBlock] = {};
};

class UtlAESEncryption {
public:
    // Only the first 16 bytes of key are used; a shorter key is filled up
    // with zero bytes.
    explicit UtlAESEncryption(std::string key);
    virtual ~UtlAESEncryption();

    // Base64 of the AES-128-ECB cipher text of plain (PKCS #7 padded). Text
    // after a zero byte of plain is not kept.
    std::string encrypt(const std::string& plain) const;
    // The plain text, or the empty text when the cipher text's padding does
    // not check out. A decoded length that is not a multiple of 16 is passed
    // through the padding check undecrypted.
    std::string decrypt(const std::string& base64) const;

private:
    std::string mKey;
};

// RFC 4648 Base64 without line breaks, "=" padded.
std::string utlBase64Encode(const void* bytes, size_t length);
inline std::string utlBase64Encode(const std::string& bytes)
{
    return utlBase64Encode(bytes.data(), bytes.size());
}
// Decodes up to the first "=" or non-alphabet character; text after it is
// ignored. A final group of one character gives nothing.
std::string utlBase64Decode(const std::string& text);
