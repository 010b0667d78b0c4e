#pragma once
// The certificates a PFX object hands out, as certificate objects that
// share the PFX object's certificate set (so each finds its issuers among
// everything the PFX object loaded).
#include <cstdint>

#include "toolkit/core/log_sink.h"

class CertImpl;
class PfxImpl;

// Null for an index out of range; one reference for the caller.
CertImpl* pfxGetCert(PfxImpl& pfx, std::int32_t index, LogSink& log);
// The public form: the PFX object's lock and log, "Success." or "Failed.".
CertImpl* pfxGetCertPublic(PfxImpl& pfx, std::int32_t index);
