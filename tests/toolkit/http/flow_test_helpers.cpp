#include "tests/toolkit/http/flow_test_helpers.h"

#include <memory>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/context_log.h"
#include "toolkit/http/http_connection.h"
#include "toolkit/http/http_options.h"
#include "toolkit/http/http_request_flows.h"
#include "toolkit/http/http_request_model.h"
#include "toolkit/http/http_result.h"
#include "toolkit/http/url_object.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/net/socket_params.h"

namespace http_test {

namespace {

void finish(FlowResult& r, HttpResult& response, VexmoorLog& log) {
  r.status = response.responseHeader.getStatusCode();
  CharBuilder text;
  log.getText(text);
  r.log = text.getString();
}

}  // namespace

FlowClient::~FlowClient() {
  VexmoorLog log;
  pool.removeAllHttpConnections(true, nullptr, log);
}

FlowResult FlowClient::quick(const std::string& url, const char* verb, HttpOptions& options,
                             ProgressEventSink* events) {
  VexmoorLog log;
  log.setVerbose(verbose);
  FlowResult r;
  UrlObject u;
  if (!u.loadUrl(url.c_str(), &log)) return r;
  std::unique_ptr<ProgressMonitor> monitor;
  if (events) monitor = std::make_unique<ProgressMonitor>(events, 0, 100, 0);
  SocketParams params(monitor.get());
  HttpConnection* conn = pool.findAddHttpConn(u.host, u.port, u.tls, false, &options, settings, log);
  if (!conn) return r;
  ByteBuffer body;
  HttpResult response;
  r.ok = a_quickReq(conn, pool, u, verb, options, settings, body, response, params, log);
  conn->release();
  r.body.assign(reinterpret_cast<const char*>(body.getData()), body.getSize());
  finish(r, response, log);
  return r;
}

FlowResult FlowClient::sync(const std::string& hostText, int port, const char* verb, const std::string& path,
                            const char* body, HttpOptions& options, bool modelAuthorization) {
  VexmoorLog log;
  log.setVerbose(verbose);
  FlowResult r;
  CharBuilder host(hostText.c_str());
  HttpConnection* conn = pool.findAddHttpConn(host, port, false, false, &options, settings, log);
  if (!conn) return r;
  HttpRequestModel model;
  model.setVerb(verb);
  model.setPath(path.c_str());
  if (modelAuthorization) model.mimeHeader.addField("Authorization", "Model xyz", false, nullptr);
  if (body) {
    model.setBodyString(body);
    model.contentType.setString("text/plain");
  }
  SocketParams params(nullptr);
  HttpResult response;
  ByteBuffer responseBody;
  r.ok = conn->retryAfterLostConnectionDiscovered2(pool, options, settings, host, port, false, false, model, response,
                                                   responseBody, params, log);
  conn->release();
  r.body.assign(reinterpret_cast<const char*>(responseBody.getData()), responseBody.getSize());
  r.verbAfter = model.verb.getString();
  r.pathAfter = model.path.getString();
  finish(r, response, log);
  return r;
}

FlowResult FlowClient::download(const std::string& url, const std::string& localPath, bool append, bool resume,
                                HttpOptions& options) {
  VexmoorLog log;
  log.setVerbose(verbose);
  FlowResult r;
  UrlObject u;
  if (!u.loadUrl(url.c_str(), &log)) return r;
  SocketParams params(nullptr);
  HttpConnection* conn = pool.findAddHttpConn(u.host, u.port, u.tls, false, &options, settings, log);
  if (!conn) return r;
  HttpResult response;
  r.ok = a_httpDownload(conn, pool, u, options, settings, localPath.c_str(), append, resume, response, r.written,
                        params, log);
  conn->release();
  finish(r, response, log);
  return r;
}

}  // namespace http_test
