#pragma once
// The request flows: exchanges on pooled connections until a final answer,
// answering 401 and 407 challenges and following redirects on a new pooled
// connection each time. a_synchronousRequest sends a request model,
// a_quickReq a URL and a verb, a_httpDownload a GET into a local file.
//
// A redirect to another origin (scheme, host or port) ends every
// credential of the caller for the rest of the flow: the Authorization
// default fields, the bearer token, the OAuth and Basic settings, the
// login and any pending answer are neither sent there nor used to answer
// a 401. The options are as the caller left them when the flow returns.
// Only http and https locations are followed, user information in a
// Location is dropped, a 303 is followed with GET and no body, and
// reaching the redirect limit fails.
#include <cstdint>

class ByteBuffer;
class CharBuilder;
class HttpConnection;
class HttpConnections;
class HttpOptions;
class HttpRequestModel;
class HttpResult;
class LogSink;
class SocketParams;
class SocketSettings;
class UrlObject;

bool a_synchronousRequest(HttpConnection* connection, HttpConnections& pool, HttpOptions& options,
                          SocketSettings& settings, const CharBuilder& host, int port, bool tls, bool keepColon,
                          HttpRequestModel& request, HttpResult& response, ByteBuffer& body,
                          SocketParams& socketParams, LogSink& log);
bool a_quickReq(HttpConnection* connection, HttpConnections& pool, UrlObject& url, const char* verb,
                HttpOptions& options, SocketSettings& settings, ByteBuffer& body, HttpResult& response,
                SocketParams& socketParams, LogSink& log);
bool a_httpDownload(HttpConnection* connection, HttpConnections& pool, UrlObject& url, HttpOptions& options,
                    SocketSettings& settings, const char* localPath, bool append, bool resume, HttpResult& response,
                    std::int64_t& bytesWritten, SocketParams& socketParams, LogSink& log);
