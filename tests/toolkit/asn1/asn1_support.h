/*
 * Turns hex text into bytes, and bytes, nodes and logs back into text, so that tests can compare
 * ASN.1 data as readable strings. derHex encodes a node into a buffer and hands it to toHex, which
 * writes uppercase pairs split by single spaces, so expected strings must have exactly that form.
 * NodeRef drops its reference when it leaves scope.
 */
#pragma once
// Hex helpers and a node handle for the ASN.1 tests.
#include <cstdint>
#include <string>
#include <vector>

#include "toolkit/core/context_log.h"
#include "toolkit/asn1/asn1_node.h"

inline std::vector<std::uint8_t> hexBytes(const std::string& hex) {
  std::vector<std::uint8_t> out;
  int nibble = -1;
  for (char c : hex) {
    int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
    // Anything but a hex digit is skipped, so spacing is free. An odd last digit is dropped.
    if (v < 0) continue;
    if (nibble < 0) {
      nibble = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(nibble * 16 + v));
      nibble = -1;
    }
  }
  return out;
}

inline std::string toHex(const std::uint8_t* p, std::uint32_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (i) out += ' ';
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

inline std::string toHex(const ByteBuffer& b) { return toHex(b.getData(), b.getSize()); }

// Owns one reference to a node.
struct NodeRef {
  explicit NodeRef(Asn1Node* p = nullptr) : node(p) {}
  ~NodeRef() {
    if (node) node->decRef();
  }
  NodeRef(const NodeRef&) = delete;
  NodeRef& operator=(const NodeRef&) = delete;
  Asn1Node* operator->() const { return node; }
  explicit operator bool() const { return node != nullptr; }
  Asn1Node* node;
};

inline std::string logText(VexmoorLog& log) {
  CharBuilder text;
  log.getText(text);
  return text.getString() ? text.getString() : "";
}

inline std::string derHex(Asn1Node* node, bool keepIndefinite = false) {
  NullLog log;
  ByteBuffer out;
  // toHex writes no lowercase letters, so this word cannot be mistaken for encoded bytes.
  if (!node->encodeDer(out, keepIndefinite, log)) return "fail";
  return toHex(out);
}
