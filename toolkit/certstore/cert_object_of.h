#pragma once
// A new certificate object holding a certificate the toolkit already has,
// for the classes that hand certificates out.
#include "toolkit/core/log_sink.h"

class CertImpl;
class Certificate;
class SysCerts;

// One reference for the caller; null for a null certificate or when out of
// memory. With a set the object shares it in place of its own.
CertImpl* newCertObjectFor(Certificate* cert, SysCerts* set, LogSink& log);
