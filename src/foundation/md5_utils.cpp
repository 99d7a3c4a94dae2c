/*
 * Computes MD5 digests through OpenSSL's EVP interface and converts them to and from 32-digit
 * hexadecimal text. CalcMD5 is a single pass through a TMD5Context, which owns one EVP_MD_CTX; the
 * constructor initialises it and Final does so again, so Update may follow either of them. The
 * text routines test the lengths first and answer a mismatch by result.
 */
#include "foundation/md5_utils.h"

#include "foundation/exceptions.h"
#include "foundation/hex_digits.h"

#include <openssl/evp.h>

#include <cstring>

namespace {

constexpr char kMd5HexDigits[] = "0123456789ABCDEF";

[[noreturn]] void raiseMD5Unavailable() { throw Exception(QStringLiteral("MD5 is not available from OpenSSL")); }

char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

}  // namespace

void CalcMD5(const void* Buffer, int64_t Count, uint8_t* Digest) {
    if (!Digest) throw Exception(QStringLiteral("CalcMD5: PMD5 is nil"));
    TMD5Context ctx;
    ctx.Update(Buffer, Count);
    const TMD5 d = ctx.Final();
    std::memcpy(Digest, d.constData(), MD5DigestLength);
}

QByteArray MD5ArrayToHex(const TMD5& Digest) {
    if (Digest.size() != MD5DigestLength) return QByteArrayLiteral("(n/a)");
    QByteArray out(2 * MD5DigestLength, Qt::Uninitialized);
    for (int i = 0; i < MD5DigestLength; ++i) {
        const auto b = uint8_t(Digest[i]);
        // The high half of the byte comes first: 0x3A gives '3' (0x3A >> 4 = 3) and then 'A' (0x3A
        // & 0x0F = 10).
        out[2 * i] = kMd5HexDigits[b >> 4];
        out[2 * i + 1] = kMd5HexDigits[b & 0x0F];
    }
    return out;
}

void HexToMD5Array(const QByteArray& Text, TMD5& Digest) {
    if (Text.size() != 2 * MD5DigestLength) return;
    // Built in a local, so Digest changes only after all 16 pairs are converted.
    TMD5 d(MD5DigestLength, '\0');
    for (int i = 0; i < MD5DigestLength; ++i) d[i] = char(HexToByteA(Text.mid(2 * i, 2)));
    Digest = d;
}

bool MD5EqualsHex(const TMD5& Digest, const QByteArray& Text) {
    if (Text.size() != 2 * MD5DigestLength || Digest.size() != MD5DigestLength) return false;
    for (int i = 0; i < MD5DigestLength; ++i) {
        const auto b = uint8_t(Digest[i]);
        if (upperAscii(Text[2 * i]) != kMd5HexDigits[b >> 4] || upperAscii(Text[2 * i + 1]) != kMd5HexDigits[b & 0x0F])
            return false;
    }
    return true;
}

int64_t CalcMD5SliceCount(int64_t FileSize, int64_t SliceSize) {
    if (SliceSize < 512) throw Exception(QStringLiteral("Error: CalcMD5SliceCount called with no slice size"));
    if (FileSize <= 0) return 0;
    // Adding SliceSize - 1 rounds up: 1025 bytes in slices of 512 give 1536 / 512 = 3, and 1024
    // bytes give 1535 / 512 = 2.
    return (FileSize + SliceSize - 1) / SliceSize;
}

// ---- TMD5Context.

struct TMD5Context::Impl {
    EVP_MD_CTX* ctx = nullptr;
    ~Impl() { EVP_MD_CTX_free(ctx); }
    void start() {
        if (EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) != 1) raiseMD5Unavailable();
    }
};

TMD5Context::TMD5Context() : d_(std::make_unique<Impl>()) {
    d_->ctx = EVP_MD_CTX_new();
    if (!d_->ctx) raiseMD5Unavailable();
    d_->start();
}

TMD5Context::~TMD5Context() = default;

void TMD5Context::Update(const void* Buffer, int64_t Count) {
    if (Count <= 0) return;
    EVP_DigestUpdate(d_->ctx, Buffer, size_t(Count));
}

TMD5 TMD5Context::Final() {
    TMD5 out(MD5DigestLength, '\0');
    unsigned int len = 0;
    EVP_DigestFinal_ex(d_->ctx, reinterpret_cast<unsigned char*>(out.data()), &len);
    // A finished EVP context takes no more data until it is initialised again.
    d_->start();
    return out;
}
