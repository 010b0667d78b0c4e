#pragma once
// Addresses and their text: dotted decimal for IPv4, the RFC 4291 form for
// IPv6 (written with the longest zero run, even a single group, as "::").
#include <cstdint>

class CharBuilder;

void ipv4ToText(const std::uint8_t* address4, CharBuilder& out);
void ipv6ToText(const std::uint8_t* address16, CharBuilder& out);
// Family 2 takes 4 bytes, 23 takes 16; other families are false.
bool addressToText(std::int32_t family, const std::uint8_t* address, CharBuilder& out);

// Exactly four decimal parts of at most 255 each; leading zeros accepted.
bool parseIpv4Text(const char* text, std::uint8_t* address4);
// Hex groups (any digit count, value at most 0xFFFF), one "::", an optional
// dotted IPv4 tail; a single ":" after the last group is ignored.
bool parseIpv6Text(const char* text, std::uint8_t* address16);
// parseIpv4Text for family 2, parseIpv6Text for 23.
bool parseAddressText(std::int32_t family, const char* text, std::uint8_t* address16);
