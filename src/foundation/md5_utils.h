// MD5 digests as the program stores and compares them: the digest of a memory block (OpenSSL's
// EVP MD5), a running digest for data that passes in blocks, the 32-digit hexadecimal text the
// back-ends and listings exchange, and the slice count of slice-wise checksums.
//
// Failure contract: CalcMD5 raises Exception for a missing digest pointer, CalcMD5SliceCount for a
// slice size below 512, TMD5Context raises Exception when OpenSSL refuses MD5 (a FIPS-only
// provider); everything else answers by result and never raises.
#pragma once

#include <QByteArray>
#include <cstdint>
#include <memory>

// One digest: exactly 16 bytes in RFC 1321 order when valid; empty when no digest is known.
using TMD5 = QByteArray;

constexpr int MD5DigestLength = 16;

// The MD5 of Count bytes at Buffer into the 16 bytes at Digest.
void CalcMD5(const void* Buffer, int64_t Count, uint8_t* Digest);

// 32 upper-case hexadecimal digits in array order for a 16-byte digest; "(n/a)" for any other
// length.
QByteArray MD5ArrayToHex(const TMD5& Digest);

// A 32-character text becomes a 16-byte digest, each pair read leniently as one byte; a text of
// any other length leaves Digest as it was.
void HexToMD5Array(const QByteArray& Text, TMD5& Digest);

// Text has 32 characters and each pair equals the digest's byte written in hexadecimal, ignoring
// case. A digest that does not hold 16 bytes equals no text.
bool MD5EqualsHex(const TMD5& Digest, const QByteArray& Text);

// ceil(FileSize / SliceSize); 0 for an empty file.
int64_t CalcMD5SliceCount(int64_t FileSize, int64_t SliceSize);

// A running MD5 over data that arrives block by block.
class TMD5Context {
public:
    TMD5Context();
    ~TMD5Context();
    TMD5Context(const TMD5Context&) = delete;
    TMD5Context& operator=(const TMD5Context&) = delete;

    void Update(const void* Buffer, int64_t Count);
    // The digest of everything added since construction or the last Final; the context starts
    // over afterwards.
    TMD5 Final();

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};
