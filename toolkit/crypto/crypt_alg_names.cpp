/*
 * Translates names of ciphers, hashes and MACs to numeric ids and back. A name is first
 * normalised, then compared with exact spellings, prefixes or substrings, and the first match
 * decides. The reverse functions append a name to the caller's builder or return false. The two
 * directions use separate lists, so a new algorithm has to be added to both.
 */
#include "toolkit/crypto/crypt_alg_names.h"

#include <cstring>

#include "toolkit/core/char_builder.h"

namespace {

// '-' removed, blanks, tabs, CR and LF trimmed, lower-cased.
CharBuilder normalised(const char* name) {
  // A null name becomes empty text, which matches nothing and ends as kUnknown. Hyphens go
  // everywhere but underscores stay, so "SHA-256" is read as "sha256" while "blowfish_old" keeps
  // its form.
  CharBuilder n(name ? name : "");
  n.removeChar('-');
  n.trim();
  n.toLowerCase();
  return n;
}

bool begins(const CharBuilder& n, const char* prefix) { return std::strncmp(n.getString(), prefix, std::strlen(prefix)) == 0; }

struct Row {
  int id;
  const char* name;
};

// Id 13, which cipherIdFromName gives for "blowfish", has no row here, so cipherName returns false
// for it.
const Row kCipherNames[] = {{1, "pki"},   {2, "aes"},  {3, "blowfish_old"}, {4, "twofish"}, {5, "none"},
                            {6, "blowfish"}, {7, "des"}, {8, "rc2"},          {9, "arc4"},    {10, "pbes1"},
                            {11, "pbes2"},   {12, "chacha"}};

const Row kHashNames[] = {{1, "sha1"},       {2, "sha384"},    {3, "sha512"},    {4, "md2"},
                          {5, "md5"},        {6, "haval"},     {7, "sha256"},    {8, "md4"},
                          {9, "ripemd128"},  {10, "ripemd160"}, {11, "ripemd256"}, {12, "ripemd320"},
                          {13, "GOST R 34.11-94"}, {17, "sha256-tree-hash"}, {18, "sha256-tree-combine"},
                          {19, "sha224"}};

}  // namespace

namespace CryptAlgNames {

int cipherIdFromName(const char* name, bool* found) {
  const CharBuilder n = normalised(name);
  // Set up front so each matching return can leave it alone; only the fall-through at the end
  // resets it.
  if (found) *found = true;
  if (n.equals("aes") || begins(n, "rijn") || begins(n, "rjin")) return 2;
  if (n.equals("blowfish2")) return 6;
  if (n.equals("pbes1")) return 10;
  if (n.equals("pbes2")) return 11;
  if (n.equals("twofish")) return 4;
  if (n.equals("des") || n.equals("3des") || n.equals("tripledes") || n.equals("tdes")) return 7;
  if (n.equals("rc2")) return 8;
  if (begins(n, "chacha")) return 12;
  // Matched anywhere in the text, so "arc4" and "arcfour256" both land here.
  if (n.contains("rc4") || n.contains("arcfour")) return 9;
  if (n.equals("pki")) return 1;
  if (n.equals("none")) return 5;
  if (n.equals("blowfish")) return 13;
  if (n.equals("blowfish_old")) return 3;
  if (found) *found = false;
  return kUnknown;
}

bool cipherName(int id, CharBuilder& out) {
  for (const Row& r : kCipherNames)
    if (r.id == id) return out.append(r.name);
  return false;
}

int hashIdFromName(const char* name) {
  const CharBuilder n = normalised(name);
  static const Row kExact[] = {{1, "sha1"},       {7, "sha256"},     {2, "sha384"},     {3, "sha512"},
                               {4, "md2"},        {8, "md4"},        {5, "md5"},        {9, "ripemd128"},
                               {10, "ripemd160"}, {11, "ripemd256"}, {12, "ripemd320"}, {6, "haval"},
                               {19, "sha224"}};
  // Exact matches keep "sha256" apart from the tree hash names, which start with the same text and
  // are found by the substring tests below.
  for (const Row& r : kExact)
    if (n.equals(r.name)) return r.id;
  // The normalised text is lower case, so these compare without case.
  if (n.contains("gost")) return 13;
  if (n.contains("sha256treehash")) return 17;
  if (n.contains("sha256treecombine")) return 18;
  return kUnknown;
}

bool hashName(int id, CharBuilder& out) {
  for (const Row& r : kHashNames)
    if (r.id == id) return out.append(r.name);
  return false;
}

int macIdFromName(const char* name) {
  const CharBuilder n = normalised(name);
  if (n.equals("hmac")) return 1;
  // A prefix test, so both "poly1305" and a longer form such as "poly1305-aes" are accepted.
  if (begins(n, "poly")) return 2;
  if (n.equals("umac")) return 3;
  return kUnknown;
}

bool macName(int id, CharBuilder& out) {
  switch (id) {
    case 1: return out.append("hmac");
    case 2: return out.append("poly1305");
    case 3: return out.append("umac");
    default: return false;
  }
}

}  // namespace CryptAlgNames
