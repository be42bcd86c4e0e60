/*
 * Makes random bytes, SHA-256 digests and password hashes through OpenSSL, and turns binary
 * results into lower-case hex. hashPassword() feeds a fresh salt through pbkdf2() and keeps salt,
 * hash and round count together; verifyPassword() decodes those fields and repeats the derivation.
 * An OpenSSL failure becomes a std::runtime_error, so a caller gets no half-made value.
 */
#include "crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace refserver {

namespace {

constexpr std::size_t hashLength = 32;

// Reads two digits per byte, so "4a" gives 4 * 16 + 10 = 74. One bad digit empties the whole
// result; for a stored hash, verifyPassword() then refuses it by its length.
std::string fromHex(std::string_view hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int high = hexDigitValue(hex[i]);
        const int low = hexDigitValue(hex[i + 1]);
        if (high < 0 || low < 0)
            return {};
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return bytes;
}

std::string pbkdf2(std::string_view password, std::string_view salt, int iterations)
{
    std::string out(hashLength, '\0');
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
            reinterpret_cast<const unsigned char *>(salt.data()), static_cast<int>(salt.size()),
            iterations, EVP_sha256(), static_cast<int>(out.size()),
            reinterpret_cast<unsigned char *>(out.data()))
        != 1)
        throw std::runtime_error("PBKDF2 failed");
    return out;
}

} // namespace

std::string randomBytes(std::size_t count)
{
    std::string bytes(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), static_cast<int>(count)) != 1)
        throw std::runtime_error("no random bytes available");
    return bytes;
}

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string toHex(std::string_view bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        // c is unsigned so that bytes from 0x80 up give an index of 8 to 15, not a negative one.
        hex.push_back(digits[c >> 4]);
        hex.push_back(digits[c & 0x0f]);
    }
    return hex;
}

std::string sha256Hex(std::string_view data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    return toHex(std::string_view(reinterpret_cast<const char *>(digest), length));
}

std::string randomPassword(std::size_t length)
{
    static const std::string alphabet
        = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789"; // no look-alikes
    std::string password;
    // The alphabet has 57 characters, so bytes 0 to 227 are used, four per character, and 228 to
    // 255 are dropped; another round of random bytes fills the gap.
    while (password.size() < length) {
        for (unsigned char c : randomBytes(length)) {
            // Reject values that would bias the choice.
            if (c < 256 - 256 % alphabet.size() && password.size() < length)
                password.push_back(alphabet[c % alphabet.size()]);
        }
    }
    return password;
}

std::string newToken()
{
    return toHex(randomBytes(32));
}

PasswordHash hashPassword(std::string_view password)
{
    PasswordHash result;
    const std::string salt = randomBytes(16);
    result.saltHex = toHex(salt);
    result.hashHex = toHex(pbkdf2(password, salt, result.iterations));
    return result;
}

bool verifyPassword(std::string_view password, const PasswordHash &stored)
{
    const std::string expected = fromHex(stored.hashHex);
    // CRYPTO_memcmp below reads hashLength bytes from both sides, so a shorter stored hash must be
    // turned away first.
    if (expected.size() != hashLength || stored.iterations < 1)
        return false;
    // Uses the stored round count, not passwordIterations, so hashes made under another count
    // still verify.
    const std::string actual = pbkdf2(password, fromHex(stored.saltHex), stored.iterations);
    return CRYPTO_memcmp(actual.data(), expected.data(), hashLength) == 0;
}

} // namespace refserver
