#include "toolkit/certstore/windows/ms_capi_sign.h"

#include "platform/win_crypt32_keys.h"
#include "toolkit/core/log_sink.h"

ALG_ID hashIdToCalg(int hashId) {
  switch (hashId) {
    case 0: return 0;
    case 2: return CALG_SHA_384;
    case 3: return CALG_SHA_512;
    case 5: return CALG_MD5;
    case 7: return CALG_SHA_256;
    default: return CALG_SHA1;
  }
}

void logDwKeySpec(DWORD keySpec, LogSink& log) {
  switch (keySpec) {
    case CERT_NCRYPT_KEY_SPEC: log.logData("dwKeySpec", "CERT_NCRYPT_KEY_SPEC"); break;
    case AT_SIGNATURE: log.logData("dwKeySpec", "AT_SIGNATURE"); break;
    case AT_KEYEXCHANGE: log.logData("dwKeySpec", "AT_KEYEXCHANGE"); break;
    default: log.logDataHexInt("dwKeySpec", keySpec);
  }
}
