#pragma once

// Small wrappers around OpenSSL: randomness, hashing and the password hash.

#include <cstdint>
#include <string>
#include <string_view>

namespace refserver {

constexpr int passwordIterations = 200000;

std::string randomBytes(std::size_t count); // throws std::runtime_error when RAND_bytes fails
std::string toHex(std::string_view bytes);
// The value of one hexadecimal digit, or -1 when `c` is none.
int hexDigitValue(char c);
std::string sha256Hex(std::string_view data);

// A random text of letters and digits, for generated passwords.
std::string randomPassword(std::size_t length);
// 32 random bytes as 64 hex digits.
std::string newToken();

struct PasswordHash
{
    std::string saltHex;
    std::string hashHex;
    int iterations = passwordIterations;
};

// PBKDF2-HMAC-SHA256 with a fresh 16-byte salt.
PasswordHash hashPassword(std::string_view password);
// Recomputes the hash with the stored salt and rounds; compares in constant time.
bool verifyPassword(std::string_view password, const PasswordHash &stored);

} // namespace refserver
