#pragma once
// The process-wide table of locked cache-file names, shared by every cache
// object: a name is locked by entering it in the table, and a second locker
// of the same name waits 50 ms at a time, at most 100 times (about five
// seconds), before it gives up. The table is made on first use and freed by
// the toolkit's global clean-up (cleanupMemory); after that every lock and
// unlock fails until initializeCacheFileLocks makes it anew.
class LogSink;

// False, with "Cache file locked." and "cacheFilePath", when the name stays
// locked through every wait; false with "Cannot lock cache file -- already
// finalized." after the clean-up.
bool lockCacheFile(const char* name, LogSink& log);
// Removes the name; the finalised and the never-made table fail as a lock
// does.
bool unlockCacheFile(const char* name, LogSink& log);

// The clean-up step: the table is freed and marked finalised.
void finalizeCacheFileLocks();
// Makes the table when it is missing and clears the finalised mark; false
// when it cannot be made.
bool initializeCacheFileLocks();
