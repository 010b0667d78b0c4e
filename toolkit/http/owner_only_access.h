#pragma once
// Files and directories that may hold private data (cached responses) are
// made reachable by their owner only: an access list with one entry that
// grants everything to the owner (OWNER RIGHTS). On this machine that is
// mode 0700 for a directory and 0600 for a file.
class LogSink;

// False, with "Failed to restrict access to the owner." and the path, when
// the access list cannot be set.
bool makeOwnerOnly(const char* utf8Path, LogSink& log);
