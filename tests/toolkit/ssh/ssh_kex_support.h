#pragma once
// What the key-exchange and host-key tests share: hex, the Python
// references of tests/toolkit/ssh/peers run with their "name value" files,
// and the payload a transport sent on its socket pair.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "toolkit/core/byte_buffer.h"

namespace ssh_test {

std::string hexOf(const void* p, std::size_t n);
std::string hexOf(const ByteBuffer& b);
ByteBuffer unhexBytes(const std::string& hex);

// Why /usr/bin/python3 with python3-cryptography cannot run the
// references, or empty.
std::string pythonReferenceSkipReason();
// Runs peers/<script> IN OUT with the fields as IN; the fields of OUT, or
// an empty map (error says why).
std::map<std::string, std::string> runReference(const std::string& script, const std::string& args,
                                                const std::map<std::string, std::string>& in, std::string& error);

// The payload of the next plain packet the transport sent to the far end
// (empty when none comes within 5 s).
ByteBuffer readPlainPayload(int far);

// The Windows path ("C:\\...") by which the toolkit opens a host path under
// drive C, or empty when it is not under it.
std::string windowsPathOf(const std::filesystem::path& host);
// A fresh folder under drive C ("C:\\ssh\\<name>" to the toolkit).
std::filesystem::path driveDir(const std::string& name);

}  // namespace ssh_test
