#pragma once
// A builder's memory in a log: a "sbMemUsage" context with its capacity,
// length and text.
#include "toolkit/core/char_builder.h"

class LogSink;

void sbMemUsage(const CharBuilder& sb, LogSink* log);
