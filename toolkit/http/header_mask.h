#pragma once
// The request header as logs show it: the values of Authorization,
// Proxy-Authorization and Cookie lines replaced by their length.
class CharBuilder;

void maskCredentialLines(const CharBuilder& header, CharBuilder& out);
