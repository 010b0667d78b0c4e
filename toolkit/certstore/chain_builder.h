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
// (reachedRoot clear); false for a chain longer than 32, a certificate met
// twice or, with checks on, a step X509ChainJudge refuses
// (toolkit/pki/x509_chain_rules.h: names, CA rights, validity, critical
// extensions, signatures, and a trusted root at the end), the holders
// appended so far staying in chain.
//
// A chain built with skipVerify is not a trust decision: it says only
// which certificates name which. A caller that decides trust builds with
// checks on and requires reachedRoot.
bool buildCertChain(SysCerts& set, Certificate* start, bool includeRoot, bool skipVerify, ObjectArray& chain,
                    bool& reachedRoot, LogSink& log);

// The issuer of cert: of the certificates whose subject matches its issuer
// name (x509NamesMatch), in the set (with one of its authority key id from
// the Windows stores), then among the trusted roots (pulled into the set),
// then in the Windows stores, the one x509PreferredIssuer ranks first. Null
// for a self-signed certificate or when none is found. The certificate is
// borrowed from the set; keep is no longer used.
Certificate* sysCertsFindIssuer(SysCerts& set, Certificate* cert, bool skipPrivateKey, ObjectArray& keep,
                                LogSink& log);

// The Windows stores' issuer search; adds what it finds to the set.
bool msFindIssuer(SysCerts& set, Certificate* cert, bool skipPrivateKey, LogSink& log);
