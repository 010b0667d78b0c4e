#pragma once
// The text steps of the S3 requests that read outside input: the list
// parameters of a bucket argument, the entries of a multi-object delete
// and the check of an upload's 307 target. Pure functions, so that they
// can be tested and fuzzed alone.
#include "toolkit/core/char_builder.h"

class HttpOptions;
class MimeHeader;

// Cuts "bucket?params" at the first '?': bucket before it, params from it
// on (the '?' kept). False (params empty, bucket whole) when there is none.
bool s3SplitListParams(const char* bucketArg, CharBuilder& bucket, CharBuilder& params);

// "key;VersionId=v" gives the key and "v" (blanks trimmed, quotes
// removed); any other entry is a key without version.
void s3SplitDeleteEntry(const char* entry, CharBuilder& key, CharBuilder& versionId);

// True when a 307 to redirectUrl may be followed: an http or https URL
// whose host has the endpoint's base domain. outHost is that host,
// lower-cased (empty on false).
bool s3RedirectTargetAllowed(const char* redirectUrl, const char* endpoint, CharBuilder& outHost);

// Pins "Host" for one S3 request and puts back, when it ends, every header
// the request writes: "Host" and "Content-Type" as they were before, and
// the signature's headers, so that no later request of the object carries
// them.
class S3HostHeaderScope {
 public:
  S3HostHeaderScope() = default;
  S3HostHeaderScope(const S3HostHeaderScope&) = delete;
  S3HostHeaderScope& operator=(const S3HostHeaderScope&) = delete;
  virtual ~S3HostHeaderScope();

  void set(HttpOptions& options, const char* host);
  // A new "Host" for the same request (a followed 307).
  void repin(const char* host);

  static constexpr int kSaved = 7;
  static const char* const kNames[kSaved];

 private:
  HttpOptions* m_options = nullptr;
  bool m_addHostHeader = true;
  bool m_had[kSaved] = {};
  CharBuilder m_values[kSaved];
};
