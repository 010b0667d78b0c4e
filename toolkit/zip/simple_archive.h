#pragma once
// SimpleArchive: the archive appended to a self-extracting executable. It
// is read front to back and has no index or checksum:
//
//   marker (8) | format 1 (u32) | encrypted (u8) | key code (u8)
//   { u16 name length, name, u16 value length, value } ... u16 0
//   [ check block: u8 k, k bytes ]            only when encrypted
//   { u32 0x6D27E59B, type (1 dir, 2 file), u16 n, name, FILETIME (local),
//     u32 attributes, [ chunks: u32 word, bytes ... u32 0 ] } ...
//   u32 0x6D27E59B, 0
//
// A chunk word's bit 31 marks stored bytes, its low bits count the bytes
// that follow (raw deflate otherwise). Encrypted items (check text, names,
// chunks) are each AES-CBC with a zero IV and PKCS#7 padding under a key
// made from MD5 of the password. One object serves one write or one read.
#include <cstdint>
#include <map>
#include <string>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/crypto/aes.h"
#include "toolkit/crypto/sym_cipher.h"
#include "toolkit/zip/zip_entry.h"

class DataSource;
class FileTime64;
class LogSink;
class MultiString;
class Output;
class ProgressMonitor;

class SimpleArchive {
 public:
  static constexpr std::uint32_t kEntryMarker = 0x6D27E59Bu;
  static constexpr std::uint32_t kWorkBufferSize = 2048576;
  // The writer's largest chunk; an inflated chunk may not pass it either.
  static constexpr std::uint32_t kMaxChunk = 1048576;
  static constexpr std::uint32_t kFirstChunks = 90000;
  static constexpr std::uint32_t kMaxArgs = 200;
  static constexpr std::uint32_t kMaxField = 65535;

  SimpleArchive();
  SimpleArchive(const SimpleArchive&) = delete;
  SimpleArchive& operator=(const SimpleArchive&) = delete;
  virtual ~SimpleArchive();

  // The two halves of the archive marker, assembled at run time so that the
  // marker never stands whole in a program that holds this code.
  static std::uint32_t markerFirst();
  static std::uint32_t markerSecond();

  void setOutput(Output* out) { m_output = out; }
  void setSource(DataSource* source) { m_source = source; }
  // The password is trimmed of blanks, tabs, CR and LF at both ends.
  void setEncryption(bool encrypted, std::int32_t keyLength, const char* utf8Password);
  // The reader's password: the UTF-8 form, trimmed as the writer trims it.
  void setPassword(MultiString& password);
  bool isEncrypted() const { return m_encrypted; }
  std::int32_t getKeyLength() const { return m_keyLength; }
  // Appends MD5(P), and for longer keys the first 8 (192) or all 16 (256)
  // bytes of MD5(P + "2").
  void deriveKey(const CharBuilder& password, ByteBuffer& key) const;

  // Writer.
  bool writeMarker(LogSink& log);
  bool hasPasswordIfEncrypted() const { return !m_encrypted || m_password.getSize() != 0; }
  bool writeHeader(LogSink& log);
  bool writeArg(const char* name, const char* value, LogSink& log);
  bool writeArgsEnd(LogSink& log);
  bool writePasswordCheck(LogSink& log);
  bool addDirectory(const char* name, LogSink& log);
  bool addDirectoryEntry(const char* name, const FileTime64& time, std::uint32_t attributes, LogSink& log);
  bool addFile(const char* utf8SourcePath, const char* name, ProgressMonitor* monitor, LogSink& log);
  bool addData(const char* name, const void* data, std::uint32_t n, const FileTime64& time, std::uint32_t attributes,
               ProgressMonitor* monitor, LogSink& log);
  bool addDataNow(const char* name, const void* data, std::uint32_t n, LogSink& log);
  bool addFromSource(const char* name, DataSource& source, const FileTime64& time, std::uint32_t attributes,
                     ProgressMonitor* monitor, LogSink& log);
  bool writeEnd(LogSink& log);
  static bool isCompressible(const char* name);

  // Reader.
  bool findMarker(LogSink& log, ProgressMonitor* monitor);
  bool readHeader(CharBuilder& error, LogSink& log, ProgressMonitor* monitor);
  bool readArgs(LogSink& log, ProgressMonitor* monitor);
  bool getArg(const char* name, CharBuilder& out) const;
  bool getArg(const char* name, MultiString& out) const;
  // With an empty block the check block is read from the source and
  // appended to it after the test, so another password can be tried.
  bool checkPassword(LogSink& log, ByteBuffer& block);
  // Reads one entry and creates it below destDir. Names that would leave
  // destDir are refused; links on the way are not followed; a file that
  // fails is removed again.
  bool extractSaToFile(MultiString* destDir, CharBuilder& outPath, bool& isDirectory, bool& skipped, bool& atEnd,
                       ProgressMonitor* monitor, LogSink& log);
  // Sets the extracted directories' times, once their files are written.
  bool applyDirTimes(LogSink& log) { return m_dirs.applyTimes(log); }

 private:
  bool prepareCipher(LogSink& log);
  bool encrypt(const void* data, std::uint32_t n, ByteBuffer& out, LogSink& log);
  bool decrypt(const void* data, std::uint32_t n, ByteBuffer& out, LogSink& log);
  bool writeString16(const char* text, LogSink& log);
  bool writeName(const char* name, LogSink& log);
  bool writeEntryHeader(std::uint8_t type, const char* name, const FileTime64& time, std::uint32_t attributes,
                        LogSink& log);
  bool writeChunks(DataSource& source, bool compressible, ProgressMonitor* monitor, LogSink& log);
  bool readExact(void* bytes, std::uint32_t n, LogSink& log);
  bool readU16(std::uint16_t& v, LogSink& log);
  bool readU32(std::uint32_t& v, LogSink& log);
  // The chunks of a file entry into out (a discarding output when null).
  bool readChunks(Output* out, LogSink& log);

  SymCipherSettings m_settings;
  AesCipher m_cipher;
  std::map<std::string, std::string> m_args;
  Output* m_output = nullptr;
  DataSource* m_source = nullptr;
  // Counts the reader's bytes, when the caller gave one.
  ProgressMonitor* m_monitor = nullptr;
  bool m_encrypted = false;
  std::int32_t m_keyLength = 128;
  CharBuilder m_password;
  std::uint8_t* m_work = nullptr;
  ZipExtractDirs m_dirs;
};
