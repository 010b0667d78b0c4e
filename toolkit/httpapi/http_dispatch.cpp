/*
 * Ties each background method id to a log-style name and to the HttpImpl body that replays the
 * call. The rows are constant data that live as long as the process; one function hands out the
 * array itself, the other feeds id and body to setHttpTaskMethod. A public method records its
 * arguments under one of these ids, and the row's body reads them back by position, so the two
 * sides must change together.
 */
#include "toolkit/httpapi/http_dispatch.h"

#include <mutex>

#include "toolkit/httpapi/http_impl.h"

namespace {

// Id 18 is unused.
const HttpTaskEntry kTable[] = {
    {HttpImpl::kTaskDownload, "Download", HttpImpl::taskDownload},
    {HttpImpl::kTaskQuickGetStr, "QuickGetStr", HttpImpl::taskQuickGetStr},
    {HttpImpl::kTaskDownloadAppend, "DownloadAppend", HttpImpl::taskDownloadAppend},
    {HttpImpl::kTaskGetHead, "GetHead", HttpImpl::taskGetHead},
    {HttpImpl::kTaskPostBinary, "PostBinary", HttpImpl::taskPostBinary},
    {HttpImpl::kTaskPostUrlEncoded, "PostUrlEncoded", HttpImpl::taskPostUrlEncoded},
    {HttpImpl::kTaskPostXml, "PostXml", HttpImpl::taskPostXml},
    {HttpImpl::kTaskPutBinary, "PutBinary", HttpImpl::taskPutBinary},
    {HttpImpl::kTaskPutText, "PutText", HttpImpl::taskPutText},
    {HttpImpl::kTaskQuickDeleteStr, "QuickDeleteStr", HttpImpl::taskQuickDeleteStr},
    {HttpImpl::kTaskQuickGet, "QuickGet", HttpImpl::taskQuickGet},
    {HttpImpl::kTaskQuickGetObj, "QuickGetObj", HttpImpl::taskQuickGetObj},
    {HttpImpl::kTaskQuickPutStr, "QuickPutStr", HttpImpl::taskQuickPutStr},
    {HttpImpl::kTaskResumeDownload, "ResumeDownload", HttpImpl::taskResumeDownload},
    {HttpImpl::kTaskSynchronousRequest, "SynchronousRequest", HttpImpl::taskSynchronousRequest},
    {HttpImpl::kTaskXmlRpc, "XmlRpc", HttpImpl::taskXmlRpc},
    {HttpImpl::kTaskXmlRpcPut, "XmlRpcPut", HttpImpl::taskXmlRpcPut},
    {HttpImpl::kTaskS3DeleteBucket, "S3_DeleteBucket", HttpImpl::taskS3DeleteBucket},
    {HttpImpl::kTaskS3DeleteObject, "S3_DeleteObject", HttpImpl::taskS3DeleteObject},
    {HttpImpl::kTaskS3DownloadBytes, "S3_DownloadBytes", HttpImpl::taskS3DownloadBytes},
    {HttpImpl::kTaskS3DownloadFile, "S3_DownloadFile", HttpImpl::taskS3DownloadFile},
    {HttpImpl::kTaskS3DownloadString, "S3_DownloadString", HttpImpl::taskS3DownloadString},
    {HttpImpl::kTaskS3ListBucketObjects, "S3_ListBucketObjects", HttpImpl::taskS3ListBucketObjects},
    {HttpImpl::kTaskS3ListBuckets, "S3_ListBuckets", HttpImpl::taskS3ListBuckets},
    {HttpImpl::kTaskS3UploadBytes, "S3_UploadBytes", HttpImpl::taskS3UploadBytes},
    {HttpImpl::kTaskS3UploadFile, "S3_UploadFile", HttpImpl::taskS3UploadFile},
    {HttpImpl::kTaskS3UploadString, "S3_UploadString", HttpImpl::taskS3UploadString},
    {HttpImpl::kTaskS3CreateBucket, "S3_CreateBucket", HttpImpl::taskS3CreateBucket},
    {HttpImpl::kTaskDownloadHash, "DownloadHash", HttpImpl::taskDownloadHash},
    {HttpImpl::kTaskPostJson, "PostJson2", HttpImpl::taskPostJson},
    {HttpImpl::kTaskS3FileExists, "S3_FileExists", HttpImpl::taskS3FileExists},
    {HttpImpl::kTaskSvcOauthAccessToken, "G_SvcOauthAccessToken2", HttpImpl::taskSvcOauthAccessToken},
    {HttpImpl::kTaskPBinary, "PBinary", HttpImpl::taskPBinary},
    {HttpImpl::kTaskPText, "PText", HttpImpl::taskPText},
};

}  // namespace

// The pointer refers to the static array, so the caller must not free it and may keep it.
const HttpTaskEntry* httpTaskTable(std::int32_t& count) {
  // Derived from the array itself, so an added row is counted without another edit.
  count = static_cast<std::int32_t>(sizeof kTable / sizeof kTable[0]);
  return kTable;
}

// The method name of a row is not registered; it can be read through httpTaskTable alone.
void installHttpTaskMethods() {
  static std::once_flag once;
  // Threads that arrive during the first run wait for it to end, so no caller returns before the
  // rows are registered. Had the lambda thrown, the flag would stay unset and the next call would
  // try again.
  std::call_once(once, [] {
    for (const HttpTaskEntry& row : kTable) setHttpTaskMethod(row.id, row.body);
  });
}
