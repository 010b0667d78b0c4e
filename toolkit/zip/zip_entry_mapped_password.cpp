// The password checks of an entry of an opened archive: the PKWARE check
// byte of its 12-byte header, the WinZip AES verifier after its salt.
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/memory_data.h"
#include "toolkit/zip/zip_cipher.h"
#include "toolkit/zip/zip_entry_mapped.h"
#include "toolkit/zip/zip_records.h"
#include "toolkit/zip/zip_system.h"

namespace {

// Upper bound on the bytes read for one AES password check, so a huge entry costs no more to test
// than a small one.
constexpr std::uint32_t kAesVerifyBytes = 2000;

}  // namespace

// A false result has two meanings, told apart by badPassword: set, the header was read and the
// password failed; clear, the check could not be made because the local header, the archive data
// or the header bytes were not available.
bool ZipEntryMapped::checkPwdProtPassword(ZipPkwareCrypt& cipher, MultiString& password, const char* charsetName,
                                          bool& badPassword, LogSink& log) {
  LogContextGuard context(&log, "checkPwdProtPassword");
  badPassword = false;
  if (!ensureLocalHeaderLoaded(log)) return false;
  MemoryData* data = archiveData();
  if (!data) return false;
  // The keys must be derived from the password before checkHeader, which deciphers the header with
  // this same cipher object.
  cipher.initKeys(charsetName, password, log);
  const std::uint8_t* header = data->getBytesAt(centralDirInfo->dataOffset, ZipPkwareCrypt::kHeaderSize, &log);
  if (!header) return false;
  const ZipCentralDirHeader& h = centralDirInfo->header;
  // An entry with a data descriptor is streamed before its CRC is known, so by ZIP convention its
  // check byte comes from the DOS time instead; the flag picks which one is compared.
  const bool ok = cipher.checkHeader(header, h.time, h.crc32, (h.flags & kZipFlagDataDescriptor) != 0, log);
  if (!ok) badPassword = true;
  return ok;
}

bool ZipEntryMapped::checkPkwarePassword(ZipPkwareCrypt& cipher, MultiString& password, bool& badPassword,
                                         LogSink& log) {
  // The charset decides which bytes the password turns into, and so which keys come out; without a
  // configured one, "ansi" is used.
  const char* charset = zipSystem && !zipSystem->passwordCharset.isEmpty() ? zipSystem->passwordCharset.getUtf8()
                                                                            : "ansi";
  return checkPwdProtPassword(cipher, password, charset, badPassword, log) && !badPassword;
}

bool ZipEntryMapped::verifyAesPassword(bool& badPassword, LogSink& log) {
  badPassword = false;
  if (!ensureLocalHeaderLoaded(log) || !zipSystem) return false;
  MemoryData* data = archiveData();
  if (!data) return false;
  const std::uint32_t mode = WinZipAesCrypt::modeForKeyLength(static_cast<std::int32_t>(centralDirInfo->keyLength));
  const std::uint64_t size = centralDirInfo->header.compressedSize;
  // The comparison is made in 64 bits before narrowing: an entry of 500 bytes gives 500, one of 5
  // GiB gives 2000. Narrowing first would turn 5 GiB into 1 GiB.
  const auto count = static_cast<std::uint32_t>(size < kAesVerifyBytes ? size : kAesVerifyBytes);
  const std::uint8_t* bytes = count ? data->getBytesAt(centralDirInfo->dataOffset, count, &log) : nullptr;
  WinZipAesCrypt checker;
  return checker.checkPasswordInMemory(bytes, count, zipSystem->decryptPassword, mode, log, badPassword);
}

bool ZipEntryMapped::verifyPassword(bool& undecided, LogSink& log) {
  const bool verbose = log.verbose();
  if (!ensureLocalHeaderLoaded(log)) {
    log.logError("Failed to ensure local file info.");
    return false;
  }
  if (!zipSystem) {
    log.logError("No zipsys.");
    return false;
  }
  // Stays true for an entry that is not encrypted, and for an AES check that gave neither a match
  // nor a refusal, such as one whose archive data could not be reached.
  undecided = true;
  if (centralDirInfo->encryption == 4) {
    if (verbose) log.logInfo("Checking WinZip AES entry...");
    bool bad = false;
    const bool ok = verifyAesPassword(bad, log);
    if (ok || bad) undecided = false;
    return ok;
  }
  if (isPasswordProtected(log)) {
    if (verbose) log.logInfo("Checking password-protected entry...");
    undecided = false;
    ZipPkwareCrypt cipher;
    bool bad = false;
    return checkPkwarePassword(cipher, zipSystem->decryptPassword, bad, log);
  }
  return false;
}
