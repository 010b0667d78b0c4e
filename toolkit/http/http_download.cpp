// One download into a local file: a new file, an appended one or a resumed
// partial one, repaired after an error status so that it never keeps an
// error body.
#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/cstring_utils.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/http/http_connection.h"
#include "toolkit/http/http_options.h"
#include "toolkit/http/http_result.h"
#include "toolkit/http/url_object.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/io/output_file.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/net/socket_params.h"

namespace {

// A 206 belongs to the resume only when its Content-Range starts at the
// resume point ("bytes 1000-1999/2000").
bool rangeStartsAt(HttpResult& response, std::int64_t point) {
  CharBuilder value;
  if (!response.responseHeader.getFieldValue("Content-Range", value)) return false;
  value.trim();
  const char* t = value.getString();
  if (strnicmpSafe(t, "bytes ", 6) != 0) return false;
  t += 6;
  while (*t == ' ') ++t;
  std::int64_t start = 0;
  const char* digits = t;
  while (*t >= '0' && *t <= '9') start = start * 10 + (*t++ - '0');
  return t != digits && *t == '-' && start == point;
}

bool continuesAt(HttpResult& response, std::int64_t point) {
  const int status = response.responseHeader.getStatusCode();
  return status == 200 || (status == 206 && rangeStartsAt(response, point));
}

// The file of a download. For a resume the first body bytes decide: a full
// body (200, the server ignored Range) starts the file again; a 206 must
// start at the resume point; any other success is refused before a byte
// reaches the file. Error bodies are written and cut back afterwards. A
// reset (a retry after a 407) cuts the file back to what it held before
// instead of deleting it.
class DownloadOutput : public Output {
 public:
  DownloadOutput(OutputFile& file, HttpResult& response, std::int64_t resumePoint, std::int64_t keep)
      : m_file(file), m_response(response), m_point(resumePoint), m_keep(keep) {}
  bool writeToSink(const std::uint8_t* bytes, std::uint32_t n, IoParams* io, LogSink* log) override {
    if (!m_checked && m_point >= 0) {
      m_checked = true;
      const int status = m_response.responseHeader.getStatusCode();
      if (status < 300 && !continuesAt(m_response, m_point)) {
        if (log) log->logError("The response does not continue the file at the resume point.");
        return false;
      }
      if (status == 200) {
        if (!m_file.truncate(0, log)) return false;
        m_keep = 0;
      }
    }
    return m_file.writeToSink(bytes, n, io, log);
  }
  bool resetOutput(LogSink* log) override {
    m_checked = false;
    numBytesWritten = 0;
    return m_file.truncate(m_keep, log);
  }

 private:
  OutputFile& m_file;
  HttpResult& m_response;
  std::int64_t m_point;
  std::int64_t m_keep;
  bool m_checked = false;
};

}  // namespace

bool HttpConnection::httpDownloadFile(UrlObject& url, HttpOptions& options, SocketSettings& settings,
                                      const char* localPath, bool append, bool resume, HttpResult& response,
                                      std::int64_t& bytesWritten, SocketParams& socketParams, LogSink& log) {
  LogContextGuard ctx(&log, "httpDownloadFile");
  ProgressMonitor* progress = socketParams.monitor;
  log.logData("localFilePath", localPath ? localPath : "");
  bytesWritten = 0;
  response.resetForRequest();
  if (!localPath) return false;
  const bool existed = FileSys::fileExistsUtf8(localPath, nullptr);
  log.logDataInt("localFileAlreadyExists", existed ? 1 : 0);
  std::int64_t initialSize = 0;
  if (existed && (append || resume)) {
    bool sized = false;
    initialSize = FileSys::fileSize64Utf8(localPath, nullptr, sized);
    if (!sized || initialSize < 0) initialSize = 0;
    log.logDataInt64("initialLocalFileSize", initialSize);
  }

  OutputFile* file = nullptr;
  bool resuming = false;
  // Only a resume asks for a range; a point left from an earlier call must
  // not cut a new download.
  if (!resume) options.ResumePoint = 0;
  if ((resume || append) && existed) {
    log.logInfo("opening for append.");
    file = OutputFile::openForAppendUtf8(localPath, &log);
    if (file && resume) {
      const std::int64_t size = file->fileSize64(&log);
      if (size < 0) {
        log.logError("Cannot resume because unable to get size of existing local file.");
        delete file;
        return false;
      }
      options.ResumePoint = size;
      resuming = size > 0;
      log.logDataInt64("resumePoint", size);
      if (progress) progress->setAmountConsumed(size, nullptr, &log);
    }
  } else {
    file = OutputFile::createFileUtf8(localPath, &log);
  }
  if (!file) return false;

  const bool fetchFromCache = options.cacheSettings.fetchFromCache;
  const bool updateCache = options.cacheSettings.updateCache;
  options.cacheSettings.fetchFromCache = false;
  options.cacheSettings.updateCache = false;
  DownloadOutput output(*file, response, resuming ? options.ResumePoint : -1, initialSize);
  bool ok = quickHttpRequest(url, "GET", options, settings, output, response, socketParams, log);
  options.cacheSettings.fetchFromCache = fetchFromCache;
  options.cacheSettings.updateCache = updateCache;

  const int status = response.responseHeader.getStatusCode();
  if (resuming && status < 300) {
    if (status == 200) {
      initialSize = 0;
    } else if (ok && !continuesAt(response, options.ResumePoint)) {
      log.logError("The response does not continue the file at the resume point.");
      ok = false;
    }
  }
  const std::int64_t endSize = file->fileSize64(&log);
  const bool repair = status >= 300 || (resuming && !ok);
  if (!repair) {
    log.logDataInt64("outputLocalFileSize", endSize);
    log.logDataInt64("numOutputBytesWritten", static_cast<std::int64_t>(output.numBytesWritten));
    if (initialSize != 0) log.logDataInt64("outputLocalFileSizeIncrease", endSize - initialSize);
    bytesWritten = endSize - initialSize;
    file->closeFile();
    if (ok && bytesWritten != 0 &&
        !ungzipDownloadedFile(localPath, initialSize, response, options.MaxResponseSize, progress, log))
      ok = false;
  } else if (existed) {
    if (endSize > initialSize) {
      log.logInfo("Truncating file back to original size after 3xx/4xx response.");
      if (!file->truncate(initialSize, &log)) log.logError("truncate failed.");
    }
    file->closeFile();
  } else {
    file->closeFile();
    if (endSize > 0) {
      log.logDataInt64("errResponseBodySize", endSize);
      if (endSize < 8192) {
        ByteBuffer content;
        if (content.loadFile(localPath, nullptr)) {
          CharBuilder text;
          text.appendN(reinterpret_cast<const char*>(content.getData()), content.getSize());
          log.logDataSb("errResponseBody", text);
        }
      }
    }
    FileSys::deleteFileUtf8(localPath, nullptr);
  }
  delete file;
  if (!ok) log.logError("httpDownloadFile failed.");
  return ok;
}
