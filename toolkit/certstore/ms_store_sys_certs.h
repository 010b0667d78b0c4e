#pragma once
// The certificate set's Windows-store slots over MsCertStore: the system
// stores of the stand-in crypt32, opened read-only and searched with the
// store's own searches.
#include "toolkit/certstore/sys_certs.h"

// The set's default opener.
SysCertsStore* openMsSysCertsStore(bool localMachine, const char* storeName, LogSink& log);
