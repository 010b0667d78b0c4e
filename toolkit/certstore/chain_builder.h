#pragma once
// Chain building on the certificates an object knows (its SysCerts): from
// a certificate towards its root, one issuer at a time. The set's members
// of the same names do the work (chain_builder.cpp).
#include "toolkit/core/log_sink.h"
#include "toolkit/core/object_array.h"

class Certificate;
class SysCerts;

// Appends CertHolders to chain, from start towards the root; a self-signed
// certificate is appended only with includeRoot. True when the build ended
// at a self-signed certificate (reachedRoot set) or at a missing issuer
// (reachedRoot clear); false for a chain longer than 32, an issuer loop or
// a failed signature check, the holders appended so far staying in chain.
//
// A chain built with skipVerify is not a trust decision: it says only
// which certificates name which. A caller that decides trust builds with
// checks on and requires reachedRoot; with checks on, a link signed with
// MD2 or MD5 fails.
bool buildCertChain(SysCerts& set, Certificate* start, bool includeRoot, bool skipVerify, ObjectArray& chain,
                    bool& reachedRoot, LogSink& log);

// The issuer of cert: by authority key identifier (the set, then the
// Windows stores), then by issuer name in the set, then among the trusted
// roots (pulled into the set), then in the Windows stores. Null for a
// self-signed certificate or when none is found. The certificate is
// borrowed from the set; keep is no longer used.
Certificate* sysCertsFindIssuer(SysCerts& set, Certificate* cert, bool skipPrivateKey, ObjectArray& keep,
                                LogSink& log);

// The Windows stores' issuer search; adds what it finds to the set.
bool msFindIssuer(SysCerts& set, Certificate* cert, bool skipPrivateKey, LogSink& log);
