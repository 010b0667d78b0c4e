#pragma once
// Pieces of BER header reading that both decoders share.
#include <cstdint>

#include "toolkit/core/log_sink.h"

enum class HighTagResult { kOk, kEnd, kTooLong, kNonMinimal };

// Reads the tag number octets that follow an identifier octet whose low
// five bits are all 1, starting at data[p]; p ends after them. At most 4
// octets (28 bits), and, as X.690 8.1.2.4 asks, no leading zero digit and
// no number the short form could hold: a re-encoding of such a tag would
// read as another element (end-of-contents for 0). read counts the octets
// taken, so a caller can tell an input that ends at once.
inline HighTagResult readHighTagNumber(const std::uint8_t* data, std::uint32_t n, std::uint32_t& p,
                                       std::uint32_t& tag, int& read) {
  tag = 0;
  read = 0;
  for (;;) {
    if (p >= n) return HighTagResult::kEnd;
    const std::uint8_t b = data[p++];
    ++read;
    if ((b & 0x80) && read >= 4) return HighTagResult::kTooLong;
    if (read == 1 && (b & 0x7F) == 0 && (b & 0x80)) return HighTagResult::kNonMinimal;
    tag = (tag << 7) | (b & 0x7F);
    if (!(b & 0x80)) break;
  }
  return tag < 31 ? HighTagResult::kNonMinimal : HighTagResult::kOk;
}

// readHighTagNumber with its failure logged; endAtOnce is the message for
// an input that ends right after the identifier octet.
inline bool readHighTagLogged(const std::uint8_t* data, std::uint32_t n, std::uint32_t& p, std::uint32_t& tag,
                              const char* endAtOnce, LogSink& log) {
  int read = 0;
  switch (readHighTagNumber(data, n, p, tag, read)) {
    case HighTagResult::kOk:
      return true;
    case HighTagResult::kEnd:
      log.logError(read == 0 ? endAtOnce : "premature end of BER encoding (B)");
      return false;
    case HighTagResult::kTooLong:
      log.logError("cannot parse BER tag > 4 octets");
      return false;
    case HighTagResult::kNonMinimal:
      log.logError("non-minimal BER tag");
      return false;
  }
  return false;
}

// The lines that follow a length of more than 4 octets.
inline void logNotAsn1Hint(LogSink& log) {
  log.logError("This error typically occurs when trying to decode data that is not ASN.1");
  log.logError("A common cause is when decrypting ASN.1 data with an invalid password,");
  log.logError("which results in garbage data. An attempt is made to decode the garbage bytes");
  log.logError("as ASN.1, and this error occurs...");
}
