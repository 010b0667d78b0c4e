// Downloads of the HTTP object: a GET whose body goes to a local file, a
// binary-data object, a string builder, or only into a digest.
//
// A resume point serves the request that used it only: it is back at 0
// when that request is done, so that a later request of the object asks
// for the whole body again.
#include <new>

#include "platform/kernel32/win_time.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/encoding_id.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/http/http_connection.h"
#include "toolkit/http/http_result.h"
#include "toolkit/http/url_object.h"
#include "toolkit/httpapi/http_impl.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/text/charset_names.h"

namespace {

// A trimmed copy, so blanks around a URL or an algorithm name are dropped without changing the
// caller's string. Local paths are not passed through it, since blanks can be part of a file name.
struct TrimmedText : MultiString {
  explicit TrimmedText(MultiString& text) {
    copyFrom(text);
    trim();
  }
};

// Gives null when the owner is not an HttpImpl; the task bodies turn that into a failed task.
HttpImpl* ownerOf(ImplBase& owner) { return dynamic_cast<HttpImpl*>(&owner); }

}  // namespace

// Turns a body into text by charset name. A null charset is treated as an empty name, and false
// comes back without touching out when the name is not known.
bool HttpImpl::decodeDownloadedText(const ByteBuffer& body, const char* charset, MultiString& out) {
  CharBuilder name(charset ? charset : "");
  // Quotes go before the trim, so blanks inside them are removed too: `" utf-8 "` becomes ` utf-8
  // ` and then `utf-8`.
  name.removeChar('"');
  name.trim();
  // A name no charset answers to must not pass for the default one.
  CharsetSpec known;
  if (!known.setByName(name.getString())) return false;
  return out.appendBytesCharsetName(body, name.getString());
}

// Fetches one URL straight into a local file. True needs both a finished transfer and a status of
// at most 399; after a false, lastResult may still hold the server's status.
bool HttpImpl::downloadInner(MultiString& url, const char* localPath, bool append, ProgressEventSink* progress,
                             LogSink& log) {
  // downloadFileInner already holds this lock when it calls here, so the lock has to be
  // re-entrant.
  LockGuard lock(static_cast<ImplBase*>(this));
  MultiString target;
  target.copyFrom(url);
  // Variables are replaced in a copy: the caller's URL, which is also the one downloadFileInner
  // logged, keeps its placeholders.
  target.substituteVars(urlVars, kEncUrl);
  UrlCredentialsScope credentials(*this);
  UrlObject parsed;
  HttpConnection* conn = getHttpConnectionByUrl(target.getUtf8(), parsed, log);
  // Leaves before clearLastResponse below, so that step does not run when no connection object
  // could be had.
  if (!conn) return false;
  TaskEventBridgeScope bridgeScope(bridge(), progress, !get_TaskRunning());
  ProgressMonitorPtr monitor(&bridge(), static_cast<std::uint32_t>(getHeartbeatMs()),
                             static_cast<std::uint32_t>(getPercentDoneScale()), 0);
  // Cleared before the request, so the header read at the end cannot be left over from an earlier
  // one.
  clearLastResponse();
  options.percentDoneOnDownload = true;
  const DWORD start = GetTickCount();
  SocketParams socketParams(monitor.get());
  std::int64_t written = 0;
  bool ok = conn->retryAfterLostConnectionDiscovered1(pool, parsed, options, *this, localPath, append, false,
                                                      lastResult, written, socketParams, log);
  // Given back on success and failure alike; conn must not be used past this point.
  conn->release();
  connectFailReason = socketParams.connectFailReason;
  const DWORD now = GetTickCount();
  // The tick count is 32 bits of milliseconds and wraps after about 49.7 days. With start
  // 4294967000 and now 200 the difference would mislead, so the line is left out; the result does
  // not depend on it.
  if (now >= start) log.logDataInt64("totalElapsedMs", static_cast<std::int64_t>(now - start));
  if (!ok) {
    pool.removeNonConnected(log);
    return false;
  }
  monitor.consumeRemaining(&log);
  log.logDataInt64("ContentLength", lastResult.responseHeader.getContentLength());
  // A completed transfer of a 404 page is still a failure here, while 399 and below pass.
  return lastResult.responseHeader.getStatusCode() <= 399;
}

// Shared by the direct call and the task body, for Download and DownloadAppend alike: append picks
// the behaviour, logName the log context, and log is either the object's own or the task's. The
// single exit keeps the context entered here paired with leaveContext.
bool HttpImpl::downloadFileInner(const char* logName, bool append, MultiString& url, MultiString& localPath,
                                 ProgressEventSink* progress, LogSink& log) {
  LockGuard lock(static_cast<ImplBase*>(this));
  enterMethodWithLog(logName, log);
  log.logData("url", url.getUtf8());
  log.logData("toLocalPath", localPath.getUtf8());
  MultiString cwd;
  // A relative local path is resolved against this directory, so the log needs it to show where
  // the file went.
  FileSys::getCurrentDir(cwd);
  log.logData("currentWorkingDir", cwd.getUtf8());
  PossibleLoginDomainError(log);
  options.percentDoneOnDownload = true;
  const bool ok = downloadInner(url, localPath.getUtf8(), append, progress, log);
  logSuccessTo(ok, log);
  log.leaveContext();
  return ok;
}

// Follows the same path as downloadInner, but passes false for append and true for the flag after
// it, which downloadInner leaves false. A missing connection falls through to the common exit, so
// the log context is closed in that case too.
bool HttpImpl::resumeDownloadInner(MultiString& url, MultiString& localPath, ProgressEventSink* progress,
                                   LogSink& log) {
  LockGuard lock(static_cast<ImplBase*>(this));
  enterMethodWithLog("ResumeDownload", log);
  log.logData("url", url.getUtf8());
  if (!pool.sessionLogFilename.isEmpty()) log.logData("sessionLogFilename", pool.sessionLogFilename.getUtf8());
  MultiString target;
  target.copyFrom(url);
  target.substituteVars(urlVars, kEncUrl);
  UrlCredentialsScope credentials(*this);
  UrlObject parsed;
  HttpConnection* conn = getHttpConnectionByUrl(target.getUtf8(), parsed, log);
  bool ok = false;
  if (conn) {
    TaskEventBridgeScope bridgeScope(bridge(), progress, !get_TaskRunning());
    ProgressMonitorPtr monitor(&bridge(), static_cast<std::uint32_t>(getHeartbeatMs()),
                               static_cast<std::uint32_t>(getPercentDoneScale()), 0);
    options.percentDoneOnDownload = true;
    clearLastResponse();
    SocketParams socketParams(monitor.get());
    std::int64_t written = 0;
    ok = conn->retryAfterLostConnectionDiscovered1(pool, parsed, options, *this, localPath.getUtf8(), false, true,
                                                   lastResult, written, socketParams, log);
    conn->release();
    options.ResumePoint = 0;
    if (ok) monitor.consumeRemaining(&log);
    connectFailReason = socketParams.connectFailReason;
    // Judged after the progress is completed, so a fully received error reply still counts as
    // finished progress. Unlike in downloadInner, a status above 399 also leads to the pool
    // cleanup below.
    if (ok && lastResult.responseHeader.getStatusCode() > 399) ok = false;
    if (!ok) pool.removeNonConnected(log);
  }
  logSuccessTo(ok, log);
  log.leaveContext();
  return ok;
}

// Holds the whole body in memory and hashes it there, so a large download costs as much memory as
// its size. out is emptied first and set only at the end, so every failure leaves it empty.
bool HttpImpl::downloadHashInner(MultiString& url, MultiString& hashAlg, MultiString& encoding, MultiString& out,
                                 ProgressEventSink* progress, LogSink& log) {
  LockGuard lock(static_cast<ImplBase*>(this));
  enterMethodWithLog("DownloadHash", log);
  PossibleLoginDomainError(log);
  out.clear();
  log.logData("url", url.getUtf8());
  log.logData("hashAlg", hashAlg.getUtf8());
  log.logData("encoding", encoding.getUtf8());
  options.percentDoneOnDownload = true;
  ByteBuffer body;
  bool ok = quickRequestDb("GET", url, lastResult, body, progress, log);
  const int status = lastResult.responseHeader.getStatusCode();
  if (ok && status > 399) {
    log.logDataInt("responseStatus", status);
    ok = false;
  }
  if (ok) {
    CharBuilder name(hashAlg.getUtf8());
    name.toLowerCase();
    // With the lower-casing above, spellings fold together: "SHA-256", "sha_256" and "Sha 256" all
    // become "sha256".
    for (char c : {' ', '\t', '-', '_'}) name.removeChar(c);
    int id = Hasher::idFromName(name.getString());
    // An unrecognised name does not fail the call: the digest is then SHA-1, so a caller who
    // mistypes the algorithm gets a result of another kind.
    if (id == HashId::kNone) id = HashId::kSha1;
    ByteBuffer digest;
    CharBuilder text;
    // The digest is encoded only if hashing worked, and an encoding failure makes the whole call
    // fail.
    ok = Hasher::hashBytes(body.getData(), body.getSize(), id, digest) && digest.encode(encoding.getUtf8(), text);
    if (ok) out.setUtf8Sb(text);
  }
  logSuccessTo(ok, log);
  log.leaveContext();
  return ok;
}

// ---- Public steps

bool HttpImpl::Download(MultiString& url, MultiString& localPath, ProgressEventSink* progress) {
  TrimmedText target(url);
  // The first lambda records the arguments for a background run, the second does the work directly
  // with the object's log. The order of recording is a contract: pathTask reads the URL at index 0
  // and the path at index 1.
  return runTaskCapable(
      *this, *this, "Download", kTaskDownload,
      [&](HttpTaskState& t) {
        t.appendArgText(target.getUtf8());
        t.appendArgText(localPath.getUtf8());
      },
      [&] { return downloadFileInner("Download", false, target, localPath, progress, getLog()); });
}

bool HttpImpl::DownloadAppend(MultiString& url, MultiString& localPath, ProgressEventSink* progress) {
  TrimmedText target(url);
  return runTaskCapable(
      *this, *this, "DownloadAppend", kTaskDownloadAppend,
      [&](HttpTaskState& t) {
        t.appendArgText(target.getUtf8());
        t.appendArgText(localPath.getUtf8());
      },
      [&] { return downloadFileInner("DownloadAppend", true, target, localPath, progress, getLog()); });
}

bool HttpImpl::ResumeDownload(MultiString& url, MultiString& localPath, ProgressEventSink* progress) {
  TrimmedText target(url);
  return runTaskCapable(
      *this, *this, "ResumeDownload", kTaskResumeDownload,
      [&](HttpTaskState& t) {
        t.appendArgText(target.getUtf8());
        t.appendArgText(localPath.getUtf8());
      },
      [&] { return resumeDownloadInner(target, localPath, progress, getLog()); });
}

// out is not recorded with the arguments; a background run delivers its digest as the task's
// result text instead. The recorded order is URL, algorithm, encoding, as taskDownloadHash reads
// them.
bool HttpImpl::DownloadHash(MultiString& url, MultiString& hashAlg, MultiString& encoding, MultiString& out,
                            ProgressEventSink* progress) {
  TrimmedText target(url), alg(hashAlg), enc(encoding);
  return runTaskCapable(
      *this, *this, "DownloadHash", kTaskDownloadHash,
      [&](HttpTaskState& t) {
        t.appendArgText(target.getUtf8());
        t.appendArgText(alg.getUtf8());
        t.appendArgText(enc.getUtf8());
      },
      [&] { return downloadHashInner(target, alg, enc, out, progress, getLog()); });
}

// Has no task form. The body goes directly into binData, whose old content is lost even if the
// request fails, and nothing empties it again after a status above 399, so callers must check the
// return value before using it.
bool HttpImpl::DownloadBd(MultiString& url, ByteBuffer& binData, ProgressEventSink* progress) {
  LockGuard lock(static_cast<ImplBase*>(this));
  enterMethod("DownloadBd");
  LogSink& log = getLog();
  log.logData("url", url.getUtf8());
  binData.clear();
  options.percentDoneOnDownload = true;
  bool ok = quickRequestDb("GET", url, lastResult, binData, progress, log);
  const int status = lastResult.responseHeader.getStatusCode();
  if (ok && status > 399) {
    log.logDataInt("responseStatus", status);
    ok = false;
  }
  logSuccess(ok);
  setLastMethodSuccess(ok);
  log.leaveContext();
  return ok;
}

// Appends to builderText instead of replacing it. The body is decoded into a local string first,
// so a failed request, a status above 399 or an unknown charset adds nothing.
bool HttpImpl::DownloadSb(MultiString& url, MultiString& charset, MultiString& builderText,
                          ProgressEventSink* progress) {
  LockGuard lock(static_cast<ImplBase*>(this));
  // The log name is the binary download's, as it has always been.
  enterMethod("DownloadBd");
  LogSink& log = getLog();
  log.logData("url", url.getUtf8());
  options.percentDoneOnDownload = true;
  ByteBuffer body;
  bool ok = quickRequestDb("GET", url, lastResult, body, progress, log);
  const int status = lastResult.responseHeader.getStatusCode();
  if (ok && status > 399) {
    log.logDataInt("responseStatus", status);
    ok = false;
  }
  if (ok) {
    MultiString text;
    if (decodeDownloadedText(body, charset.getUtf8(), text)) {
      builderText.appendSbUtf8(text.getUtf8Sb());
    } else {
      log.logError("The file downloaded successfully, but..");
      log.logError("Failed to convert downloaded file from specified charset.");
      log.logData("charset", charset.getUtf8());
      ok = false;
    }
  }
  logSuccess(ok);
  setLastMethodSuccess(ok);
  log.leaveContext();
  return ok;
}

// Continues a download held in memory: the bytes already present set the offset. With 1000 bytes
// in binData the resume point is 1000, the zero-based position of the first missing byte, and the
// reply is added behind them.
bool HttpImpl::ResumeDownloadBd(MultiString& url, ByteBuffer& binData, ProgressEventSink* progress) {
  LockGuard lock(static_cast<ImplBase*>(this));
  enterMethod("ResumeDownloadBd");
  LogSink& log = getLog();
  log.logData("url", url.getUtf8());
  options.percentDoneOnDownload = true;
  if (binData.getSize() > 0) {
    options.ResumePoint = binData.getSize();
    log.logDataInt64("resumePoint", options.ResumePoint);
  }
  // A separate buffer keeps a failed request or an error page from being mixed into the bytes
  // already held.
  ByteBuffer body;
  bool ok = quickRequestDb("GET", url, lastResult, body, progress, log);
  options.ResumePoint = 0;
  const int status = lastResult.responseHeader.getStatusCode();
  // Stricter than the other downloads, which accept up to 399: a 304 or other redirect-class reply
  // carries no part of the file and must not be appended.
  if (ok && (status < 200 || status > 299)) {
    log.logDataInt("responseStatus", status);
    ok = false;
  }
  if (ok) ok = binData.appendBuffer(body);
  logSuccess(ok);
  setLastMethodSuccess(ok);
  log.leaveContext();
  return ok;
}

// ---- Background bodies

namespace {

// Common front of the file task bodies: restores URL and path from the recorded arguments and
// hands them to run. A foreign owner or a missing argument ends in false before any request is
// made.
template <class Run>
bool pathTask(HttpTaskState& task, ImplBase& owner, Run run) {
  HttpImpl* http = ownerOf(owner);
  MultiString url, path;
  if (!http || !task.argText(0, url) || !task.argText(1, path)) return false;
  return run(*http, url, path);
}

}  // namespace

bool HttpImpl::taskDownload(HttpTaskState& task, ImplBase& owner, LogSink& taskLog) {
  return pathTask(task, owner, [&](HttpImpl& h, MultiString& url, MultiString& path) {
    // The false here and the true in taskDownloadAppend are what separate the two tasks. No
    // progress sink is recorded with a task, so null is passed.
    return h.downloadFileInner("Download", false, url, path, nullptr, taskLog);
  });
}

bool HttpImpl::taskDownloadAppend(HttpTaskState& task, ImplBase& owner, LogSink& taskLog) {
  return pathTask(task, owner, [&](HttpImpl& h, MultiString& url, MultiString& path) {
    return h.downloadFileInner("DownloadAppend", true, url, path, nullptr, taskLog);
  });
}

bool HttpImpl::taskResumeDownload(HttpTaskState& task, ImplBase& owner, LogSink& taskLog) {
  return pathTask(task, owner, [&](HttpImpl& h, MultiString& url, MultiString& path) {
    return h.resumeDownloadInner(url, path, nullptr, taskLog);
  });
}

// Background form of DownloadHash, with three arguments instead of the pair pathTask handles.
bool HttpImpl::taskDownloadHash(HttpTaskState& task, ImplBase& owner, LogSink& taskLog) {
  HttpImpl* http = ownerOf(owner);
  MultiString url, alg, enc, out;
  if (!http || !task.argText(0, url) || !task.argText(1, alg) || !task.argText(2, enc)) return false;
  const bool ok = http->downloadHashInner(url, alg, enc, out, nullptr, taskLog);
  // Set on failure as well; the text is then empty, because downloadHashInner clears it at the
  // start.
  task.setResultTextFrom(out);
  return ok;
}
