#pragma once
// The registrable domain of a host: the name under which the cookie files
// group the cookies of a site and its subdomains ("a.b.example.co.uk" and
// "example.co.uk" share "example.co.uk"). Label comparisons are
// case-sensitive: callers pass lower-case hosts.
class CharBuilder;

// Empties out, then the base domain of the host: two labels, three under
// the country second-level names (co, com, edu, org, net, gov), the whole
// name for the United States' state and federal names and for the listed
// blog hosts. An IP address (IPv4 digits and dots, or anything with ':')
// is its own base domain, so that no two addresses share one.
void getBaseDomain(const char* host, CharBuilder& out);
// getBaseDomain of the URL's host.
void getBaseDomainOfUrl(const char* url, CharBuilder& out);
// "www." in front of a host with exactly one '.'; true when it did.
bool addWwwIfOneDot(CharBuilder& host);
// The text after the last '.' is one of the known top-level names.
bool isKnownTld(const char* host);
// A null text, or one without ASCII letters.
bool hasNoLetters(const char* text);
