/*
 * Implements Rijndael, a Base64 codec and a text cipher built on both. The lookup tables are
 * derived at compile time from field arithmetic; makeKey expands a key into separate encryption
 * and decryption round keys, and the block functions use those with the tables for 16-byte blocks
 * or with a byte-wise round for longer ones. The mode functions run blocks through these and keep
 * a chain block that lives on between calls, so a key must be set first and the chain reset before
 * a new CBC or CFB message. The text cipher keys a fresh engine for each call, pads, encrypts in
 * ECB and encodes the result; decryption goes the other way and checks the padding.
 */
#include "utl/UtlCrypt.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Tables, computed at compile time from the field GF(2^8) mod x^8+x^4+x^3+x+1.
// Words are big-endian: byte 0 of a column (row 0) is the most significant.

constexpr uint8_t xtime(uint8_t a) { return static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1b : 0)); }

// Multiplies in the field by shift and add: a is doubled for each bit of b, and the doublings
// whose bit is set are XORed together. gmul(0x80, 2) skips bit 0, doubles 0x80 to 0x1b, then takes
// that for bit 1 and returns 0x1b.
constexpr uint8_t gmul(uint8_t a, uint8_t b)
{
    uint8_t r = 0;
    while (b) {
        if (b & 1)
            r ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return r;
}

// n must be 1 to 7. The shift happens in int, so the cast is what drops the bits pushed above bit
// 7.
constexpr uint8_t rotl8(uint8_t v, int n) { return static_cast<uint8_t>((v << n) | (v >> (8 - n))); }

constexpr std::array<uint8_t, 256> makeSbox()
{
    std::array<uint8_t, 256> s {};
    for (int x = 0; x < 256; ++x) {
        // Multiplicative inverse as x^254 (0 maps to 0).
        uint8_t inv = 1;
        uint8_t base = static_cast<uint8_t>(x);
        // Square and multiply: base runs through x, x^2, x^4 and so on, and the set bits of 254
        // choose the factors. In a field of 256 elements x^254 equals x^-1 for nonzero x.
        for (int e = 254; e; e >>= 1) {
            if (e & 1)
                inv = gmul(inv, base);
            base = gmul(base, base);
        }
        if (x == 0)
            inv = 0;
        // The affine step of the S-box. For x = 1 the inverse is 1, the rotations XOR to 0x1f, and
        // 0x1f ^ 0x63 gives 0x7c; x = 0 gives 0x63.
        s[x] = inv ^ rotl8(inv, 1) ^ rotl8(inv, 2) ^ rotl8(inv, 3) ^ rotl8(inv, 4) ^ 0x63;
    }
    return s;
}

constexpr std::array<uint8_t, 256> kSbox = makeSbox();

// Inverts kSbox by swapping index and value. The S-box is a permutation, so each of the 256
// entries gets written exactly once.
constexpr std::array<uint8_t, 256> makeInvSbox()
{
    std::array<uint8_t, 256> si {};
    for (int x = 0; x < 256; ++x)
        si[kSbox[x]] = static_cast<uint8_t>(x);
    return si;
}

constexpr std::array<uint8_t, 256> kInvSbox = makeInvSbox();

constexpr uint32_t word(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3)
{
    return (uint32_t(b0) << 24) | (uint32_t(b1) << 16) | (uint32_t(b2) << 8) | uint32_t(b3);
}

constexpr uint32_t ror(uint32_t v, int n) { return (v >> n) | (v << (32 - n)); }

// te serves encryption and td decryption. The first index is the row a state byte comes from, the
// second its value; the entry is that byte's whole contribution to an output column, with
// substitution and column mixing already done.
struct Tables {
    uint32_t te[4][256];
    uint32_t td[4][256];
};

constexpr Tables makeTables()
{
    Tables t {};
    for (int x = 0; x < 256; ++x) {
        const uint8_t s = kSbox[x];
        // The column that a row 0 byte produces under MixColumns. For x = 0 the S-box gives 0x63,
        // so e is 0xc66363a5.
        const uint32_t e = word(gmul(s, 2), s, s, gmul(s, 3));
        const uint8_t si = kInvSbox[x];
        const uint32_t d = word(gmul(si, 14), gmul(si, 9), gmul(si, 13), gmul(si, 11));
        for (int k = 0; k < 4; ++k) {
            // A byte from row k gives the same column turned down by k rows, hence the rotation by
            // 8 * k bits. k = 0 is kept apart because ror would then shift by 32, which is
            // undefined for a 32-bit word.
            t.te[k][x] = k ? ror(e, 8 * k) : e;
            t.td[k][x] = k ? ror(d, 8 * k) : d;
        }
    }
    return t;
}

constexpr Tables kT = makeTables();

inline uint8_t byteOf(uint32_t w, int row) { return static_cast<uint8_t>(w >> (24 - 8 * row)); }

inline uint32_t load32(const uint8_t* p) { return word(p[0], p[1], p[2], p[3]); }

inline void store32(uint8_t* p, uint32_t w)
{
    p[0] = static_cast<uint8_t>(w >> 24);
    p[1] = static_cast<uint8_t>(w >> 16);
    p[2] = static_cast<uint8_t>(w >> 8);
    p[3] = static_cast<uint8_t>(w);
}

// InvMixColumns of one column word.
inline uint32_t invMixWord(uint32_t w)
{
    // The td tables apply the inverse S-box first, so passing each byte through kSbox cancels that
    // and leaves only the column mixing.
    return kT.td[0][kSbox[byteOf(w, 0)]] ^ kT.td[1][kSbox[byteOf(w, 1)]] ^ kT.td[2][kSbox[byteOf(w, 2)]]
        ^ kT.td[3][kSbox[byteOf(w, 3)]];
}

// Row-shift offsets (rows 1 to 3) by the number of columns.
inline void shiftOffsets(int nb, int off[4])
{
    off[0] = 0;
    off[1] = 1;
    off[2] = nb == 8 ? 3 : 2;
    off[3] = nb == 8 ? 4 : 3;
}

bool validLength(int n) { return n == 16 || n == 24 || n == 32; }

const uint8_t* u8(const char* p) { return reinterpret_cast<const uint8_t*>(p); }
uint8_t* u8(char* p) { return reinterpret_cast<uint8_t*>(p); }

// RFC 4648 alphabet.
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> makeB64Index()
{
    std::array<int8_t, 256> idx {};
    for (auto& v : idx)
        v = -1;
    // Stops at 64 to leave out the terminator of kB64, so a zero byte stays -1 like "=" and
    // everything else outside the alphabet.
    for (int i = 0; i < 64; ++i)
        idx[static_cast<uint8_t>(kB64[i])] = static_cast<int8_t>(i);
    return idx;
}

constexpr std::array<int8_t, 256> kB64Index = makeB64Index();

constexpr size_t kWrapKeyLength = 16;

} // namespace

// ---------------------------------------------------------------------------
// UtlAES

UtlAES::UtlAES() = default;

UtlAES::~UtlAES()
{
    // Round keys are key material: do not leave them in freed memory.
    volatile uint8_t* p = reinterpret_cast<volatile uint8_t*>(mEncKeys);
    // The volatile access keeps the compiler from dropping these stores as dead writes to an
    // object about to go away.
    for (size_t i = 0; i < sizeof(mEncKeys); ++i)
        p[i] = 0;
    p = reinterpret_cast<volatile uint8_t*>(mDecKeys);
    for (size_t i = 0; i < sizeof(mDecKeys); ++i)
        p[i] = 0;
}

// Replaces key, lengths and chain together. Invalid arguments return before anything is touched,
// so an engine that was already keyed keeps its earlier key and no error is reported.
void UtlAES::makeKey(const char* key, const char* chain, int keyLength, int blockLength)
{
    if (!key || !validLength(keyLength) || !validLength(blockLength))
        return;
    mKeyLength = keyLength;
    mBlockLength = blockLength;
    // Clears all 32 bytes first, so with a shorter block the unused tail is zero and the whole
    // arrays can be copied.
    std::memset(mInitialChain, 0, sizeof(mInitialChain));
    if (chain)
        std::memcpy(mInitialChain, chain, static_cast<size_t>(blockLength));
    std::memcpy(mChain, mInitialChain, sizeof(mChain));

    const int nk = keyLength / 4;
    const int nb = blockLength / 4;
    // The longer of key and block sets the round count: 16 and 16 bytes give 10 rounds, a 32-byte
    // key or block gives 14, which is kMaxRounds and so fits the key arrays.
    mRounds = 6 + (nk > nb ? nk : nb);

    // Key schedule, generalised to nb columns a round.
    const int total = nb * (mRounds + 1);
    // One word per column for the initial key addition and for each round: 4 * 11 = 44 for
    // AES-128, at most 8 * 15 = 120.
    std::vector<uint32_t> w(static_cast<size_t>(total));
    for (int i = 0; i < nk; ++i)
        w[i] = load32(u8(key) + 4 * i);
    uint8_t rcon = 1;
    for (int i = nk; i < total; ++i) {
        uint32_t t = w[i - 1];
        if (i % nk == 0) {
            // The first word of each key-length group is rotated by one byte, substituted, and
            // XORed with the round constant in its top byte. The constant doubles in the field
            // each time: 1, 2, 4 up to 0x80, then 0x1b.
            t = (t << 8) | (t >> 24);
            t = word(kSbox[byteOf(t, 0)], kSbox[byteOf(t, 1)], kSbox[byteOf(t, 2)], kSbox[byteOf(t, 3)])
                ^ (uint32_t(rcon) << 24);
            rcon = xtime(rcon);
        } else if (nk > 6 && i % nk == 4) {
            // Only 32-byte keys (nk = 8) reach this extra substitution, halfway through each group
            // and without rotation or constant.
            t = word(kSbox[byteOf(t, 0)], kSbox[byteOf(t, 1)], kSbox[byteOf(t, 2)], kSbox[byteOf(t, 3)]);
        }
        w[i] = w[i - nk] ^ t;
    }
    for (int r = 0; r <= mRounds; ++r)
        for (int j = 0; j < nb; ++j)
            mEncKeys[r][j] = w[r * nb + j];

    // Decryption keys for the equivalent inverse cipher: reversed order, the
    // inner ones through InvMixColumns.
    for (int r = 0; r <= mRounds; ++r)
        for (int j = 0; j < nb; ++j) {
            const uint32_t k = mEncKeys[mRounds - r][j];
            // The inverse rounds mix the columns before adding the key. Mixing is linear, so the
            // key has to be mixed too for the result to match; the first and last key additions
            // have no mixing beside them and take the key as it is.
            mDecKeys[r][j] = (r == 0 || r == mRounds) ? k : invMixWord(k);
        }
    std::memset(w.data(), 0, w.size() * sizeof(uint32_t));
    // Set last, once both key sets are complete; the block and mode functions do nothing until
    // then.
    mKeySet = true;
}

namespace {

// The table-driven cipher on a 16-byte block. The forward and the inverse
// cipher differ only in their tables and in the direction the rows shift:
// step 1 for encryption, step 3 (one back) for decryption.
void tableCipher(const uint32_t (*rk)[8], int rounds, const uint32_t (&t)[4][256],
    const std::array<uint8_t, 256>& sbox, int step, const char* in, char* out)
{
    // The input is loaded completely before the output is written, so in and out may be the same
    // block.
    uint32_t s[4];
    for (int c = 0; c < 4; ++c)
        s[c] = load32(u8(in) + 4 * c) ^ rk[0][c];
    for (int r = 1; r < rounds; ++r) {
        // Every new column reads four old ones, so the results are collected here before s is
        // replaced.
        uint32_t n[4];
        // The column offsets do the row shift. With step 1, rows 1, 2 and 3 come from columns c+1,
        // c+2 and c+3; with step 3 they come from c+3, c+2 and c+9, which is c+1 modulo 4. Row 2
        // moves by two either way and needs no step.
        for (int c = 0; c < 4; ++c)
            n[c] = t[0][s[c] >> 24] ^ t[1][(s[(c + step) & 3] >> 16) & 0xff]
                ^ t[2][(s[(c + 2) & 3] >> 8) & 0xff] ^ t[3][s[(c + 3 * step) & 3] & 0xff] ^ rk[r][c];
        for (int c = 0; c < 4; ++c)
            s[c] = n[c];
    }
    const uint32_t* last = rk[rounds];
    for (int c = 0; c < 4; ++c) {
        // The last round has no column mixing, so it uses the bare S-box instead of the tables.
        const uint32_t v = word(sbox[byteOf(s[c], 0)], sbox[byteOf(s[(c + step) & 3], 1)],
                               sbox[byteOf(s[(c + 2) & 3], 2)], sbox[byteOf(s[(c + 3 * step) & 3], 3)])
            ^ last[c];
        store32(u8(out) + 4 * c, v);
    }
}

} // namespace

void UtlAES::encryptBlock(const char* in, char* out)
{
    if (!mKeySet)
        return;
    if (mBlockLength != 16) {
        encryptBlockGeneral(in, out);
        return;
    }
    tableCipher(mEncKeys, mRounds, kT.te, kSbox, 1, in, out);
}

// Uses the same table routine as encryptBlock, but with the reversed and mixed keys, the inverse
// tables and step 3. These belong together: changing one without the others breaks the round trip.
void UtlAES::decryptBlock(const char* in, char* out)
{
    if (!mKeySet)
        return;
    if (mBlockLength != 16) {
        decryptBlockGeneral(in, out);
        return;
    }
    tableCipher(mDecKeys, mRounds, kT.td, kInvSbox, 3, in, out);
}

// The textbook round on a byte state: SubBytes, ShiftRows, MixColumns,
// AddRoundKey, with the row offsets of the block length.
void UtlAES::encryptBlockGeneral(const char* in, char* out)
{
    if (!mKeySet)
        return;
    const int nb = mBlockLength / 4;
    int off[4];
    shiftOffsets(nb, off);
    uint8_t st[kMaxBlock];
    uint8_t tmp[kMaxBlock];
    for (int c = 0; c < nb; ++c)
        store32(st + 4 * c, load32(u8(in) + 4 * c) ^ mEncKeys[0][c]);
    for (int r = 1; r <= mRounds; ++r) {
        // Substitutes and shifts rows in one pass, into tmp because the source columns are still
        // needed. With 8 columns, row 3 of column 6 comes from column (6 + 4) % 8 = 2.
        for (int c = 0; c < nb; ++c)
            for (int row = 0; row < 4; ++row)
                tmp[4 * c + row] = kSbox[st[4 * ((c + off[row]) % nb) + row]];
        for (int c = 0; c < nb; ++c) {
            uint8_t* col = tmp + 4 * c;
            if (r != mRounds) {
                // The column is overwritten in place, so its old bytes are saved first.
                const uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
                col[0] = gmul(a0, 2) ^ gmul(a1, 3) ^ a2 ^ a3;
                col[1] = a0 ^ gmul(a1, 2) ^ gmul(a2, 3) ^ a3;
                col[2] = a0 ^ a1 ^ gmul(a2, 2) ^ gmul(a3, 3);
                col[3] = gmul(a0, 3) ^ a1 ^ a2 ^ gmul(a3, 2);
            }
            store32(st + 4 * c, load32(col) ^ mEncKeys[r][c]);
        }
    }
    std::memcpy(out, st, static_cast<size_t>(mBlockLength));
}

// The equivalent inverse cipher on a byte state, with the decryption keys.
void UtlAES::decryptBlockGeneral(const char* in, char* out)
{
    if (!mKeySet)
        return;
    const int nb = mBlockLength / 4;
    int off[4];
    shiftOffsets(nb, off);
    uint8_t st[kMaxBlock];
    uint8_t tmp[kMaxBlock];
    for (int c = 0; c < nb; ++c)
        store32(st + 4 * c, load32(u8(in) + 4 * c) ^ mDecKeys[0][c]);
    for (int r = 1; r <= mRounds; ++r) {
        // Shifts the other way. Adding nb keeps the index from going negative, as % would
        // otherwise return a negative remainder: column 0 with offset 4 of 8 reads column 4.
        for (int c = 0; c < nb; ++c)
            for (int row = 0; row < 4; ++row)
                tmp[4 * c + row] = kInvSbox[st[4 * ((c - off[row] + nb) % nb) + row]];
        for (int c = 0; c < nb; ++c) {
            uint8_t* col = tmp + 4 * c;
            if (r != mRounds) {
                const uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
                // The factors 14, 11, 13 and 9 undo the 2, 3, 1, 1 mix of encryption. The key is
                // added afterwards, which is why mDecKeys holds mixed inner keys.
                col[0] = gmul(a0, 14) ^ gmul(a1, 11) ^ gmul(a2, 13) ^ gmul(a3, 9);
                col[1] = gmul(a0, 9) ^ gmul(a1, 14) ^ gmul(a2, 11) ^ gmul(a3, 13);
                col[2] = gmul(a0, 13) ^ gmul(a1, 9) ^ gmul(a2, 14) ^ gmul(a3, 11);
                col[3] = gmul(a0, 11) ^ gmul(a1, 13) ^ gmul(a2, 9) ^ gmul(a3, 14);
            }
            store32(st + 4 * c, load32(col) ^ mDecKeys[r][c]);
        }
    }
    std::memcpy(out, st, static_cast<size_t>(mBlockLength));
}

// A wrong length leaves out and the chain untouched and is not reported, so callers must pad
// beforehand. As the chain carries over, two calls of one block each give the same output as one
// call with both.
void UtlAES::encrypt(const char* in, char* out, size_t n, int mode)
{
    if (!mKeySet || n == 0 || n % static_cast<size_t>(mBlockLength) != 0)
        return;
    const size_t bl = static_cast<size_t>(mBlockLength);
    for (size_t pos = 0; pos < n; pos += bl) {
        const uint8_t* src = u8(in) + pos;
        uint8_t* dst = u8(out) + pos;
        switch (mode) {
        case CBC:
            // The chain itself holds the XORed block, so src is fully read before dst, possibly
            // the same memory, is written.
            for (size_t i = 0; i < bl; ++i)
                mChain[i] ^= src[i];
            encryptBlock(reinterpret_cast<const char*>(mChain), reinterpret_cast<char*>(dst));
            std::memcpy(mChain, dst, bl);
            break;
        case CFB:
            // The encrypted chain is a key stream XORed with the plain text, and the cipher text
            // becomes the next chain. Feedback is a whole block at a time.
            encryptBlock(reinterpret_cast<const char*>(mChain), reinterpret_cast<char*>(mWork));
            for (size_t i = 0; i < bl; ++i)
                dst[i] = mWork[i] ^ src[i];
            std::memcpy(mChain, dst, bl);
            break;
        // Any mode value other than CBC and CFB is handled as ECB, which neither reads nor changes
        // the chain.
        default:
            encryptBlock(reinterpret_cast<const char*>(src), reinterpret_cast<char*>(dst));
            break;
        }
    }
}

// Starts from the current chain, which must equal the one encryption started with. An engine that
// has just encrypted in CBC or CFB needs resetChain before it can decrypt its own output.
void UtlAES::decrypt(const char* in, char* out, size_t n, int mode)
{
    if (!mKeySet || n == 0 || n % static_cast<size_t>(mBlockLength) != 0)
        return;
    const size_t bl = static_cast<size_t>(mBlockLength);
    uint8_t saved[kMaxBlock];
    for (size_t pos = 0; pos < n; pos += bl) {
        const uint8_t* src = u8(in) + pos;
        uint8_t* dst = u8(out) + pos;
        // The cipher block becomes the next chain; keep it before out
        // (which may be in) is written.
        std::memcpy(saved, src, bl);
        switch (mode) {
        case CBC:
            decryptBlock(reinterpret_cast<const char*>(saved), reinterpret_cast<char*>(dst));
            for (size_t i = 0; i < bl; ++i)
                dst[i] ^= mChain[i];
            std::memcpy(mChain, saved, bl);
            break;
        case CFB:
            // CFB decryption needs the same key stream as encryption, so it runs the forward
            // cipher here too.
            encryptBlock(reinterpret_cast<const char*>(mChain), reinterpret_cast<char*>(mWork));
            for (size_t i = 0; i < bl; ++i)
                dst[i] = mWork[i] ^ saved[i];
            std::memcpy(mChain, saved, bl);
            break;
        default:
            decryptBlock(reinterpret_cast<const char*>(saved), reinterpret_cast<char*>(dst));
            break;
        }
    }
}

// Before a key is set the block length is 0 and buffer stays unchanged.
void UtlAES::xorWithChain(char* buffer) const
{
    for (int i = 0; i < mBlockLength; ++i)
        buffer[i] = static_cast<char>(static_cast<uint8_t>(buffer[i]) ^ mChain[i]);
}

void UtlAES::resetChain() { std::memcpy(mChain, mInitialChain, sizeof(mChain)); }

// ---------------------------------------------------------------------------
// UtlAESEncryption

namespace {

// AES-128 keyed with the first 16 bytes of the key text (zero-filled when
// shorter) and a zero chain, which ECB does not use.
void keyWrapEngine(UtlAES& aes, const std::string& keyText)
{
    char key[kWrapKeyLength] = {};
    std::memcpy(key, keyText.data(), std::min(keyText.size(), kWrapKeyLength));
    const char zeroChain[16] = {};
    aes.makeKey(key, zeroChain, 16, 16);
    volatile char* p = key;
    for (size_t i = 0; i < kWrapKeyLength; ++i)
        p[i] = 0;
}

} // namespace

UtlAESEncryption::UtlAESEncryption(std::string key)
    : mKey(std::move(key))
{
}

UtlAESEncryption::~UtlAESEncryption() = default;

std::string UtlAESEncryption::encrypt(const std::string& plain) const
{
    const size_t n = plain.size();
    // Always adds 1 to 16 bytes of padding: 5 bytes grow to 16, and 16 grow to 32, so the last
    // byte is a padding count whatever the text.
    const size_t padded = (n / 16 + 1) * 16;
    std::string buf(padded + 1, '\0');
    // Copies only up to the first zero byte, while the padding still counts from n. For "ab", a
    // zero byte and "cd", n is 5: two bytes are copied, three stay zero and eleven bytes of value
    // 11 follow.
    const size_t copy = std::min(n, std::strlen(plain.c_str()));
    std::memcpy(buf.data(), plain.data(), copy);
    for (size_t i = n; i < padded; ++i)
        buf[i] = static_cast<char>(padded - n);

    UtlAES aes;
    keyWrapEngine(aes, mKey);
    aes.encrypt(buf.data(), buf.data(), padded, UtlAES::ECB);
    return utlBase64Encode(buf.data(), padded);
}

std::string UtlAESEncryption::decrypt(const std::string& base64) const
{
    const std::string bytes = utlBase64Decode(base64);
    const size_t m = bytes.size();
    if (m == 0)
        return {};
    std::string out = bytes;
    out.push_back('\0');
    // ECB needs whole blocks. Other lengths skip decryption and also the rejection of values above
    // 22: the text "YWJj" decodes to "abc" and comes back as "abc".
    const bool decrypted = m % 16 == 0;
    if (decrypted) {
        UtlAES aes;
        keyWrapEngine(aes, mKey);
        aes.decrypt(bytes.data(), out.data(), m, UtlAES::ECB);
    }
    // Padding check: the last v bytes must all be v. Values up to 22 are
    // accepted as stored entries have always been read that way. A decrypted
    // block ending in a byte above that is no padding at all (a wrong key or
    // damaged text) and gives the empty text rather than garbage; a zero byte
    // (zero-padded entries) is left to the cut at the first zero below.
    const uint8_t v = static_cast<uint8_t>(out[m - 1]);
    if (decrypted && v > 22) {
        std::fill(out.begin(), out.end(), '\0');
    } else if (v >= 1 && v <= 22 && v <= m) {
        // Clears the padding from the end. "id" was stored with 14 bytes of value 14, so 14 bytes
        // become zero and "id" remains; one differing byte wipes the whole text instead.
        for (size_t i = 0; i < v; ++i) {
            char& b = out[m - 1 - i];
            if (static_cast<uint8_t>(b) != v) {
                std::fill(out.begin(), out.end(), '\0');
                break;
            }
            b = '\0';
        }
    }
    // Building from c_str() cuts at the first zero, which removes cleared padding and turns a
    // wiped buffer into the empty text.
    return std::string(out.c_str());
}

// ---------------------------------------------------------------------------
// Base64

std::string utlBase64Encode(const void* bytes, size_t length)
{
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    std::string out;
    // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((length + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
        out += kB64[(v >> 18) & 63];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
        out += kB64[v & 63];
    }
    const size_t rest = length - i;
    if (rest == 1) {
        // One left-over byte fills two characters, the second padded with zero bits: 0x4d gives
        // the indexes 19 and 16, so "TQ==".
        const uint32_t v = uint32_t(p[i]) << 16;
        out += kB64[(v >> 18) & 63];
        out += kB64[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8);
        out += kB64[(v >> 18) & 63];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string utlBase64Decode(const std::string& text)
{
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    uint32_t acc = 0;
    int count = 0;
    for (const char ch : text) {
        // The cast matters because char may be signed, and a byte above 127 would then give a
        // negative index.
        const int8_t v = kB64Index[static_cast<uint8_t>(ch)];
        if (v < 0)
            break; // "=" or any character outside the alphabet ends the text
        acc = (acc << 6) | static_cast<uint32_t>(v);
        if (++count == 4) {
            out += static_cast<char>(acc >> 16);
            out += static_cast<char>(acc >> 8);
            out += static_cast<char>(acc);
            acc = 0;
            count = 0;
        }
    }
    // Two characters carry 12 bits, of which the low 4 are filler: "TQ" gives 0x4d0, and 0x4d0 >>
    // 4 is 0x4d. Three carry 18 bits with 2 of filler and yield two bytes.
    if (count == 2) {
        out += static_cast<char>(acc >> 4);
    } else if (count == 3) {
        out += static_cast<char>(acc >> 10);
        out += static_cast<char>(acc >> 2);
    }
    return out;
}
