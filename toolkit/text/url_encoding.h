#pragma once
// Percent-encoding lives in core (toolkit/core/url_encoding.h), whose named
// byte encodings and query parsing need it too.
#include "toolkit/core/url_encoding.h"
