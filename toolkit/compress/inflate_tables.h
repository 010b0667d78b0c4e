#pragma once
// Constant tables of the inflate engine: the fixed codes of block type 1 and
// the bases and extra-bit counts of lengths and distances (RFC 1951,
// 3.2.5). Deflate64 differs only in length symbol 285 (16 extra bits from
// base 3) and distance symbols 30 and 31. The fixed tables are built by the
// compiler from their code lengths, so every engine shares them and none
// builds or frees them.
#include <array>
#include <cstdint>

#include "toolkit/compress/huff_table.h"

namespace inflate_detail {

struct CodeBase {
  std::uint16_t base;
  std::uint8_t extra;
};

constexpr std::array<CodeBase, 29> kLengthCodes = {{
    {3, 0},   {4, 0},   {5, 0},   {6, 0},   {7, 0},   {8, 0},   {9, 0},   {10, 0},  {11, 1},  {13, 1},
    {15, 1},  {17, 1},  {19, 2},  {23, 2},  {27, 2},  {31, 2},  {35, 3},  {43, 3},  {51, 3},  {59, 3},
    {67, 4},  {83, 4},  {99, 4},  {115, 4}, {131, 5}, {163, 5}, {195, 5}, {227, 5}, {258, 0},
}};

constexpr std::array<CodeBase, 29> kLengthCodes64 = [] {
  auto t = kLengthCodes;
  t[28] = {3, 16};
  return t;
}();

constexpr std::array<CodeBase, 32> kDistanceCodes = {{
    {1, 0},      {2, 0},      {3, 0},     {4, 0},     {5, 1},     {7, 1},     {9, 2},      {13, 2},
    {17, 3},     {25, 3},     {33, 4},    {49, 4},    {65, 5},    {97, 5},    {129, 6},    {193, 6},
    {257, 7},    {385, 7},    {513, 8},   {769, 8},   {1025, 9},  {1537, 9},  {2049, 10},  {3073, 10},
    {4097, 11},  {6145, 11},  {8193, 12}, {12289, 12}, {16385, 13}, {24577, 13}, {32769, 14}, {49153, 14},
}};

// Distance symbols that plain deflate defines; 30 and 31 are Deflate64's.
constexpr int kDeflateDistanceSymbols = 30;

// The order in which the code-length code lengths arrive.
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

template <std::size_t N>
struct FixedTable {
  HuffEntry entries[N] = {};
  std::int32_t mask = 0;
};

template <std::size_t N>
constexpr FixedTable<N> makeFixedTable(const std::uint8_t* lengths, int count) {
  huff_detail::CodeLayout layout;
  huff_detail::layout(lengths, count, layout);
  FixedTable<N> t;
  huff_detail::fill(layout, t.entries);
  t.mask = static_cast<std::int32_t>((1u << layout.rootBits) - 1);
  return t;
}

constexpr std::array<std::uint8_t, 288> kFixedLiteralLengths = [] {
  std::array<std::uint8_t, 288> l{};
  for (int i = 0; i < 288; ++i) l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  return l;
}();

constexpr std::array<std::uint8_t, 32> kFixedDistanceLengths = [] {
  std::array<std::uint8_t, 32> l{};
  for (auto& x : l) x = 5;
  return l;
}();

// The shared fixed tables.
extern const HuffTable kFixedLiteralTable;
extern const HuffTable kFixedDistanceTable;

}  // namespace inflate_detail
