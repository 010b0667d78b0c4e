// Zip archives carried inside executables as named RT_RCDATA resources:
// adding, replacing and removing them (each a rewrite of the executable)
// and opening them.
#include <functional>
#include <memory>
#include <string>

#include "toolkit/core/critical_section.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/zip/pe/pe_image.h"
#include "toolkit/zip/zip_impl.h"
#include "toolkit/zip/zip_system.h"

namespace {

std::u16string utf16Of(MultiString& text) {
  const char16_t* units = text.ensureUtf16();
  return units ? std::u16string(units) : std::u16string();
}

// Opens the executable, lets edit change its tree, saves it into a new
// temporary file in the executable's own folder and renames that over the
// executable, so that the executable is either the old file or the whole
// new one. On any failure the temporary file is removed.
bool rewriteExecutable(MultiString& exePath, const std::function<bool(PeImage&, LogSink&)>& edit, LogSink& log) {
  std::unique_ptr<PeImage> image(PeImage::openFile(exePath.getUtf8(), &log));
  if (!image) return false;
  if (!edit(*image, log)) return false;
  MultiString directory, base, tempPath;
  directory.copyFrom(exePath);
  FileSys::stripFilename(directory);
  base.setUtf8("vxZ.dat");
  if (!FileSys::getTempFilenameIn(directory, base, tempPath, &log)) {
    log.logError("Failed to get temp filename.");
    return false;
  }
  const bool saved = image->saveToFile(tempPath.getUtf8(), nullptr, &log);
  image.reset();
  if (!saved) {
    FileSys::deleteFile(tempPath, nullptr);
    return false;
  }
  if (!FileSys::fileExistsUtf8(exePath.getUtf8(), nullptr)) {
    FileSys::deleteFile(tempPath, nullptr);
    return false;
  }
  if (!FileSys::moveFileReplace(tempPath, exePath, &log)) {
    log.logDataMs("fromFilename", tempPath);
    log.logDataMs("toFilename", exePath);
    log.logError("Failed to move EXE file");
    FileSys::deleteFile(tempPath, nullptr);
    return false;
  }
  return true;
}

// A zip that cannot be read is refused before the executable is touched,
// rather than embedded as an empty resource.
bool zipReadable(MultiString& zipPath, LogSink& log) {
  bool ok = false;
  FileSys::fileSize32Utf8(zipPath.getUtf8(), nullptr, ok);
  if (ok && FileSys::canOpenForRead(zipPath, nullptr)) return true;
  log.logError("Failed to open the zip file");
  log.logDataMs("zipPath", zipPath);
  return false;
}

}  // namespace

bool ZipImpl::AddEmbedded(MultiString& exePath, MultiString& resourceName, MultiString& zipPath) {
  LockGuard lock(this);
  LogContextGuard context(*this, "AddEmbedded");
  LogSink& log = getLog();
  const std::u16string name = utf16Of(resourceName);
  const bool ok = zipReadable(zipPath, log) && rewriteExecutable(
                                                   exePath,
                                                   [&](PeImage& image, LogSink& l) {
                                                     return image.addResourceFromFile(name, zipPath.getUtf8(), &l);
                                                   },
                                                   log);
  logSuccess(ok);
  return ok;
}

bool ZipImpl::AddEmbeddedFromMemory(MultiString& exePath, MultiString& resourceName, const void* data,
                                    std::uint32_t length) {
  LockGuard lock(this);
  LogContextGuard context(*this, "AddEmbeddedFromMemory");
  const std::u16string name = utf16Of(resourceName);
  return rewriteExecutable(
      exePath, [&](PeImage& image, LogSink& l) { return image.addResourceFromMemory(name, data, length, &l); },
      getLog());
}

bool ZipImpl::ReplaceEmbedded(MultiString& exePath, MultiString& resourceName, MultiString& zipPath) {
  LockGuard lock(this);
  LogContextGuard context(*this, "ReplaceEmbedded");
  LogSink& log = getLog();
  if (!FileSys::fileExistsUtf8(zipPath.getUtf8(), nullptr) || !FileSys::fileExistsUtf8(exePath.getUtf8(), nullptr))
    return false;
  const std::u16string name = utf16Of(resourceName);
  const bool ok = zipReadable(zipPath, log) && rewriteExecutable(
                                                   exePath,
                                                   [&](PeImage& image, LogSink& l) {
                                                     image.removeNamedResource(name);
                                                     return image.addResourceFromFile(name, zipPath.getUtf8(), &l);
                                                   },
                                                   log);
  logSuccess(ok);
  return ok;
}

bool ZipImpl::RemoveEmbedded(MultiString& exePath, MultiString& resourceName) {
  LockGuard lock(this);
  LogContextGuard context(*this, "RemoveEmbedded");
  if (!FileSys::fileExistsUtf8(exePath.getUtf8(), nullptr)) return false;
  const std::u16string name = utf16Of(resourceName);
  const bool ok = rewriteExecutable(
      exePath,
      [&](PeImage& image, LogSink&) {
        image.removeNamedResource(name);
        return true;
      },
      getLog());
  logSuccess(ok);
  return ok;
}

namespace {

// The archive held in the image under that name, opened from a copy of
// its bytes.
bool openFromImage(ZipImpl& zip, PeImage* image, MultiString& resourceName, const char* notFound, LogSink& log) {
  const std::u16string name = utf16Of(resourceName);
  const std::uint8_t* data = nullptr;
  std::uint32_t size = 0;
  if (!image->getNamedResource(name, data, size, nullptr)) {
    log.logError(notFound);
    log.logDataMs("resourceName", resourceName);
    return false;
  }
  return zip.openZipImage(data, size, nullptr, log);
}

}  // namespace

bool ZipImpl::OpenEmbedded(MultiString& exePath, MultiString& resourceName) {
  LockGuard lock(this);
  LogContextGuard context(*this, "OpenEmbedded");
  LogSink& log = getLog();
  clearArchive(log);
  openedPath.clear();
  std::unique_ptr<PeImage> image(PeImage::openFile(exePath.getUtf8(), &log));
  bool ok = false;
  if (!image) {
    log.logError("Failed to open EXE");
    log.logDataMs("exeFile", exePath);
  } else {
    ok = openFromImage(*this, image.get(), resourceName, "Resource not found within EXE", log);
  }
  logSuccess(ok);
  return ok;
}

bool ZipImpl::OpenMyEmbedded(MultiString& resourceName) {
  LockGuard lock(this);
  LogContextGuard context(*this, "OpenMyEmbedded");
  LogSink& log = getLog();
  log.logDataInt("oemCodePage", getOemCodePage());
  clearArchive(log);
  openedPath.clear();
  std::unique_ptr<PeImage> image(PeImage::openOwnExe(&log));
  bool ok = false;
  if (!image)
    log.logError("Failed to open my EXE");
  else
    ok = openFromImage(*this, image.get(), resourceName, "Resource not found within my EXE", log);
  logSuccess(ok);
  return ok;
}
