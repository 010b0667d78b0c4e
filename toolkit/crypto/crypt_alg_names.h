#pragma once
// Names of ciphers, hashes and MACs and their ids. A name that matches no
// row gives 0, an id of no algorithm, so that the caller fails instead of
// being served by another algorithm.
#include <cstdint>

class CharBuilder;

namespace CryptAlgNames {

constexpr int kUnknown = 0;

// Cipher ids of the factory (and 1 "pki", 10 "pbes1", 11 "pbes2", 13 for
// "blowfish"); found is set to whether a row matched.
int cipherIdFromName(const char* name, bool* found = nullptr);
// Appends the table name; false, nothing appended, for an id without one.
bool cipherName(int id, CharBuilder& out);
int hashIdFromName(const char* name);
bool hashName(int id, CharBuilder& out);
// 1 HMAC, 2 Poly1305, 3 UMAC.
int macIdFromName(const char* name);
bool macName(int id, CharBuilder& out);

}  // namespace CryptAlgNames
