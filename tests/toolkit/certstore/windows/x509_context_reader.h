#pragma once
#include "toolkit/certstore/windows/ms_cert_store.h"

// Installs a context reader built on the PKI layer's certificate parser.
void installX509ContextReader();
