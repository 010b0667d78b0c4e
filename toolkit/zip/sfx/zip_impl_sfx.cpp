// Self-extracting executables: the housing (built-in or the caller's) with
// its icon and version texts, then the appended archive of every entry of
// the model; and the extraction of the archive appended to an executable.
#include <functional>
#include <memory>
#include <string>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/critical_section.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/file_data_source.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/io/output_buffer.h"
#include "toolkit/io/output_file.h"
#include "toolkit/io/progress_event_sink.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/zip/pe/pe_image.h"
#include "toolkit/zip/sfx/sfx_runtime.h"
#include "toolkit/zip/simple_archive.h"
#include "toolkit/zip/zip_entry.h"
#include "toolkit/zip/zip_impl.h"
#include "toolkit/zip/zip_system.h"

namespace {

constexpr const char* kVersionCreatedBy = "15.0.0";

struct VersionItem {
  const char* key;
  const char* placeholder;
  const char* defaultText;
};

// The housing's placeholders; each value is cut or padded to its length.
constexpr VersionItem kVersionItems[] = {
    {"CompanyName", "[--CompanyName--1234567890123--]", "Keystone Toolkit"},
    {"FileDecription", "[--FileDescription--123456789012345678901234567--]", "Self-Extracting Archive"},
    {"InternalName", "[--InternalName--123456789012--]", "Self-Extractor"},
    {"LegalCopyright", "[--LegalCopyright--123456789012345678901234567--]", "Keystone Toolkit"},
    {"OriginalFilename", "[--OriginalFilename--12345678--]", "sfx_housing.exe"},
    {"ProductName", "[--ProductName--123456789012345678901234567890--]", "Keystone Self-Extractor"},
};

void fire(ProgressEventSink* sink, const char* name, const char* value) {
  if (sink) sink->progressInfo(name, value);
}

// The object's TempDir, else the system's.
void tempDirOf(ZipImpl& zip, MultiString& out) {
  zip.getTempDir(out);
  if (out.isEmpty()) FileSys::getTempDir(out);
}

bool tempFileIn(MultiString& dir, const char* base, MultiString& out, LogSink& log) {
  CharBuilder path;
  if (!FileSys::getTempFilenameUtf8(base, dir.getUtf8(), path, &log)) return false;
  out.setUtf8Sb(path);
  return true;
}

// Writes through a unique temporary file beside the target, renamed over
// it only when write succeeded; otherwise the target stays as it was.
bool writeFileReplacing(MultiString& target, const std::function<bool(Output&)>& write, LogSink& log) {
  CharBuilder folder;
  if (!FileSys::ensureFileUtf8(target.getUtf8(), folder, &log)) return false;
  MultiString dir, temp;
  dir.copyFrom(target);
  FileSys::stripFilename(dir);
  if (dir.isEmpty()) dir.setUtf8(".");
  if (!tempFileIn(dir, "vxExeOut.tmp", temp, log)) {
    log.logError("Failed to get temp filename for writing EXE");
    return false;
  }
  bool created = false;
  bool ok = false;
  {
    OutputFile file(temp.getUtf8(), OutputFile::kModeCreate, &created, nullptr, &log);
    if (!created) {
      log.logError("Failed to create output EXE");
      log.logDataMs("ExeOutFilename", target);
      FileSys::deleteFile(temp, nullptr);
      return false;
    }
    ok = write(file);
    file.closeFile();
  }
  if (ok && !FileSys::moveFileReplace(temp, target, &log)) {
    log.logError("Failed to move the new EXE over the target.");
    ok = false;
  }
  if (!ok) FileSys::deleteFile(temp, nullptr);
  return ok;
}

// The value as exactly n UTF-16 units: blanks appended, whole characters
// removed from the end.
std::u16string fitted(MultiString& value, std::size_t n) {
  const char16_t* units = value.ensureUtf16();
  std::u16string text = units ? units : u"";
  while (text.size() > n) {
    const char16_t last = text.back();
    text.pop_back();
    if (last >= 0xDC00 && last <= 0xDFFF && !text.empty() && text.back() >= 0xD800 && text.back() <= 0xDBFF)
      text.pop_back();
  }
  text.append(n - text.size(), u' ');
  return text;
}

}  // namespace

bool ZipImpl::customizeVersionItem(ByteBuffer& housing, const char* key, const char* placeholder,
                                   const char* defaultText, LogSink& log) {
  MultiString value, find;
  sfxConfig.getValue(key, value);
  if (value.isEmpty()) value.setUtf8(defaultText);
  find.setUtf8(placeholder);
  const char16_t* findUnits = find.ensureUtf16();
  const std::u16string wanted(findUnits ? findUnits : u"");
  const std::u16string repl = fitted(value, wanted.size());
  if (housing.replaceAllUtf16Units(wanted.data(), static_cast<std::uint32_t>(wanted.size()), repl.data(),
                                   static_cast<std::uint32_t>(repl.size())) == 0 &&
      housing.replaceAllBytes(wanted.data(), static_cast<std::uint32_t>(wanted.size() * 2), repl.data(),
                              static_cast<std::uint32_t>(repl.size() * 2)) == 0) {
    log.logError("Failed to find version info item in EXE");
    log.logData("key", key);
    return false;
  }
  return true;
}

bool ZipImpl::customizeExeVersion(ByteBuffer& housing, LogSink& log) {
  LogContextGuard context(&log, "customizeExeVersion");
  for (const VersionItem& item : kVersionItems)
    if (!customizeVersionItem(housing, item.key, item.placeholder, item.defaultText, log)) return false;
  return true;
}

bool ZipImpl::writeExeToOutput2(ByteBuffer& housing, Output& out, bool encrypt, std::int32_t keyLength,
                                MultiString& password, LogSink& log, ProgressEventSink* sink) {
  LockGuard lock(this);
  LogContextGuard context(&log, "writeExeToOutput2");
  ZipSystem& system = *zipSystem();
  const std::int32_t n = system.numEntries();
  std::uint64_t total = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    ZipEntry* e = system.getEntryAt(i);
    if (e && !e->isNullEntry() && !e->isDirectory()) total += e->getUncompressedSize64();
  }
  ProgressMonitorPtr monitor(sink, static_cast<std::uint32_t>(getHeartbeatMs()),
                             static_cast<std::uint32_t>(getPercentDoneScale()), static_cast<std::int64_t>(total));
  SimpleArchive archive;
  archive.setOutput(&out);
  if (encrypt) archive.setEncryption(true, keyLength == 0 ? 128 : keyLength, password.getUtf8());

  if (!customizeExeVersion(housing, log)) return false;
  if (!out.writeDbPM(housing, monitor.get(), &log)) return false;
  if (!archive.writeMarker(log)) return false;
  if (!archive.hasPasswordIfEncrypted()) {
    log.logError("Need password to write encrypted EXE");
    return false;
  }
  if (!archive.writeHeader(log)) {
    log.logError("Failed to write header.");
    return false;
  }
  MultiString xml;
  sfxConfig.getXml(xml);
  if (!archive.writeArg("xmlConfig", xml.getUtf8(), log)) return false;
  MultiString forLog;
  sfxConfig.getXmlForLog(forLog);
  log.logXml(forLog.getUtf8());
  if (!archive.writeArgsEnd(log) || !archive.writePasswordCheck(log)) return false;

  bool ok = true;
  for (std::int32_t i = 0; ok && i < n; ++i) {
    ZipEntry* e = system.getEntryAt(i);
    if (!e || e->isNullEntry()) continue;
    {
      LogContextGuard step(&log, "appendToSimpleArchive");
      ok = e->appendToSimpleArchive(archive, monitor.get(), log, log.verbose());
    }
    if (!ok) {
      log.logError("Failed to append Nth file/directory to EXE.");
      CharBuilder name;
      e->getFileName(name);
      log.logDataSb("fileOrDirName", name);
    }
  }
  if (!archive.writeEnd(log)) ok = false;
  if (ok) monitor.consumeRemaining(&log);
  return ok;
}

bool ZipImpl::writeExeToOutput(Output& out, ProgressEventSink* sink, LogSink& log) {
  LogContextGuard context(&log, "writeExeToOutput");
  if (sink) {
    sink->writeZipBegin();
    fire(sink, "writeExeBegin", "writeExeBegin");
  }
  const bool encrypt = getEncryption() != 0 || getTraditionalEncryption();
  MultiString password;
  getEncryptPassword(password);
  ByteBuffer housing;
  bool ok = SfxRuntime::getHousing(housing);
  if (!ok) log.logError("Failed to inflate the built-in EXE housing.");
  log.logDataUint("SfxRuntimeSize", housing.getSize());

  MultiString icon;
  sfxConfig.getValue("IconFile", icon);
  if (ok && !icon.isEmpty()) {
    MultiString dir, temp1, temp2;
    tempDirOf(*this, dir);
    ok = tempFileIn(dir, "vxExe.dat", temp1, log);
    if (!ok) log.logError("Failed to get temp filename for writing EXE");
    if (ok) {
      log.logDataMs("tempFile1", temp1);
      ok = FileSys::writeBufferToFile(temp1.getUtf8(), housing, &log);
      if (!ok) {
        log.logError("Failed to save EXE housing to temp file.");
        log.logError("Set the TempDir property to a directory path where it is possible to create temp files.");
      }
    }
    std::unique_ptr<PeImage> image;
    if (ok) {
      image.reset(PeImage::openFile(temp1.getUtf8(), &log));
      if (!image) {
        log.logError("Failed to load EXE image.");
        FileSys::deleteFile(temp1, nullptr);
        log.logInfo("Proceeding without custom icon...");
      }
    }
    if (ok && image) {
      if (!image->replaceIconGroup(icon.getUtf8(), 0, &log)) {
        log.logError("Failed to use custom icon");
        log.logDataMs("iconFile", icon);
      }
      ok = tempFileIn(dir, "vxExe2.dat", temp2, log);
      if (!ok) log.logError("Failed to get temp filename for writing EXE (2)");
      if (ok) {
        log.logDataMs("tempFile2", temp2);
        ok = image->saveToFile(temp2.getUtf8(), nullptr, &log);
      }
      image.reset();
      FileSys::deleteFile(temp1, nullptr);
      if (ok) {
        housing.clear();
        ok = housing.loadFile(temp2.getUtf8(), &log);
      }
      if (!temp2.isEmpty()) FileSys::deleteFile(temp2, nullptr);
    }
  }
  if (ok) ok = writeExeToOutput2(housing, out, encrypt, getCipherKeyLength(), password, log, sink);
  if (sink) {
    sink->writeZipEnd();
    fire(sink, "writeExeEnd", "writeExeEnd");
  }
  return ok;
}

bool ZipImpl::WriteExe(MultiString& path, ProgressEventSink* sink) {
  LockGuard lock(this);
  sfxConfig.setValue("VersionCreatedBy", kVersionCreatedBy);
  LogContextGuard context(*this, "WriteExe");
  LogSink& log = getLog();
  const bool ok = writeFileReplacing(path, [&](Output& out) { return writeExeToOutput(out, sink, log); }, log);
  logSuccess(ok);
  return ok;
}

bool ZipImpl::WriteExeToMemory(ByteBuffer& out, ProgressEventSink* sink) {
  LockGuard lock(this);
  LogContextGuard context(*this, "WriteExeToMemory");
  sfxConfig.setValue("VersionCreatedBy", kVersionCreatedBy);
  OutputBuffer buffer(&out);
  const bool ok = writeExeToOutput(buffer, sink, getLog());
  logSuccess(ok);
  return ok;
}

bool ZipImpl::WriteExe2(MultiString& housingPath, MultiString& path, bool encrypt, std::int32_t keyLength,
                        MultiString& password, ProgressEventSink* sink) {
  LockGuard lock(this);
  LogContextGuard context(*this, "WriteExe2");
  LogSink& log = getLog();
  sfxConfig.setValue("VersionCreatedBy", kVersionCreatedBy);
  MultiString current;
  FileSys::getCurrentDir(current);
  log.logDataMs("CurrentDir", current);
  log.logDataMs("ExeOutFilename", path);
  log.logDataBool("bEncrypt", encrypt);
  if (encrypt) log.logDataInt("keyLength", keyLength);
  sfxConfig.setFlag("Encryption", encrypt);
  sfxConfig.setNumber("KeyLength", keyLength);

  ByteBuffer housing;
  MultiString icon;
  sfxConfig.getValue("IconFile", icon);
  if (!icon.isEmpty()) {
    std::unique_ptr<PeImage> image(PeImage::openFile(housingPath.getUtf8(), &log));
    if (!image) {
      log.logError("Failed to load image for icon insertion.");
      log.logDataMs("exeFilename", housingPath);
      return false;
    }
    if (!image->replaceIconGroup(icon.getUtf8(), 0, &log)) {
      log.logError("Failed to use custom icon");
      log.logDataMs("iconFile", icon);
    }
    // A unique file in TempDir rather than a fixed name in the current
    // directory, which another writer could share or plant.
    MultiString dir, temp;
    tempDirOf(*this, dir);
    const bool saved = tempFileIn(dir, "ckExe2_.exe", temp, log) && image->saveToFile(temp.getUtf8(), nullptr, &log);
    image.reset();
    if (!saved) {
      if (!temp.isEmpty()) FileSys::deleteFile(temp, nullptr);
      log.logError("Failed to write EXE housing after icon was added.");
      return false;
    }
    const bool loaded = housing.loadFile(temp.getUtf8(), &log);
    FileSys::deleteFile(temp, nullptr);
    if (!loaded) {
      log.logError("Failed to load EXE housing.");
      return false;
    }
  } else if (!housing.loadFile(housingPath.getUtf8(), &log)) {
    log.logError("Failed to load EXE housing.");
    return false;
  }
  const bool ok = writeFileReplacing(
      path, [&](Output& out) { return writeExeToOutput2(housing, out, encrypt, keyLength, password, log, sink); },
      log);
  logSuccess(ok);
  return ok;
}

bool ZipImpl::extractExe(MultiString& exePath, MultiString& dir, ProgressEventSink* sink, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "extractExe");
  fire(sink, "unzipBegin", "unzipBegin");
  FileDataSource source;
  if (!source.openFile(exePath, &log)) {
    log.logError("Failed to open exe");
    return false;
  }
  const std::int64_t size = source.fileSize64(&log);
  if (size < 0) {
    log.logError("Failed to get exe file size");
    return false;
  }
  ProgressMonitorPtr monitor(sink, static_cast<std::uint32_t>(getHeartbeatMs()),
                             static_cast<std::uint32_t>(getPercentDoneScale()), size);
  if (sink) source.progressByBytes = true;
  SimpleArchive archive;
  archive.setSource(&source);
  if (!archive.findMarker(log, monitor.get())) {
    log.logError("Failed to find marker in exe.");
    return false;
  }
  CharBuilder error;
  if (!archive.readHeader(error, log, monitor.get())) {
    log.logDataSb("ReadHeaderError", error);
    return false;
  }
  if (!archive.readArgs(log, monitor.get())) {
    log.logError("Failed to read internal exe args.");
    return false;
  }
  if (archive.isEncrypted()) {
    MultiString password;
    getDecryptPassword(password);
    archive.setPassword(password);
    ByteBuffer block;
    if (!archive.checkPassword(log, block)) {
      log.logError("Decryption password is incorrect.");
      return false;
    }
  }
  bool ok = true;
  for (bool atEnd = false; !atEnd;) {
    CharBuilder path;
    bool isDirectory = false, skipped = false;
    ok = archive.extractSaToFile(&dir, path, isDirectory, skipped, atEnd, monitor.get(), log);
    if (!ok) {
      if (path.getSize()) {
        log.logDataSb("failed_at", path);
      } else {
        log.logError("exe extract failed.");
      }
      break;
    }
    if (atEnd || path.getSize() == 0) continue;
    const char* what = skipped ? "skipped" : isDirectory ? "dirCreated" : "extracted";
    if (log.verbose()) log.logDataSb(what, path);
    fire(sink, skipped ? "extractExe.Skipped" : isDirectory ? "extractExe.DirCreated" : "extractExe.Extracted",
         path.getString());
  }
  // Directory times once every file inside them is written.
  archive.applyDirTimes(log);
  if (monitor.get()) fire(sink, "unzipEnd", "unzipEnd");
  return ok;
}

bool ZipImpl::ExtractExe(MultiString& exePath, MultiString& dir, ProgressEventSink* sink) {
  LockGuard lock(this);
  LogContextGuard context(*this, "ExtractExe");
  const bool ok = extractExe(exePath, dir, sink, getLog());
  logSuccess(ok);
  return ok;
}

bool ZipImpl::writeHousingToTempFile(MultiString& outPath, LogSink& log) {
  LockGuard lock(this);
  outPath.clear();
  ByteBuffer housing;
  MultiString dir, temp;
  tempDirOf(*this, dir);
  if (!SfxRuntime::getHousing(housing) || !tempFileIn(dir, "z2e.exe", temp, log) ||
      !FileSys::writeBufferToFile(temp.getUtf8(), housing, &log)) {
    log.logDataMs("tempFilename", temp);
    if (!temp.isEmpty()) FileSys::deleteFile(temp, nullptr);
    return false;
  }
  outPath.copyFrom(temp);
  return true;
}
