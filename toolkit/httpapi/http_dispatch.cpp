#include "toolkit/httpapi/http_dispatch.h"

#include <mutex>

#include "toolkit/httpapi/http_impl.h"

namespace {

// Id 18 is unused. The S3 rows (19 to 29 and 32) join when the S3
// requests do; until then their ids fail like any unknown one.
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
    {HttpImpl::kTaskDownloadHash, "DownloadHash", HttpImpl::taskDownloadHash},
    {HttpImpl::kTaskPostJson, "PostJson2", HttpImpl::taskPostJson},
    {HttpImpl::kTaskSvcOauthAccessToken, "G_SvcOauthAccessToken2", HttpImpl::taskSvcOauthAccessToken},
    {HttpImpl::kTaskPBinary, "PBinary", HttpImpl::taskPBinary},
    {HttpImpl::kTaskPText, "PText", HttpImpl::taskPText},
};

}  // namespace

const HttpTaskEntry* httpTaskTable(std::int32_t& count) {
  count = static_cast<std::int32_t>(sizeof kTable / sizeof kTable[0]);
  return kTable;
}

void installHttpTaskMethods() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const HttpTaskEntry& row : kTable) setHttpTaskMethod(row.id, row.body);
  });
}
