// Random edit sequences (fixed seed) on ByteBuffer and CharBuilder, checked
// step by step against std::vector and std::string.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"

namespace {

// Every step makes one random edit to the buffer and the same edit to a plain vector, then
// compares the two, so a failure names the first step at which they part. The seed and the order
// of the rng() calls fix the whole run; adding or moving a draw changes every later edit.
TEST(ByteBufferModel, RandomEditsMatchVector) {
  std::mt19937 rng(20261219);
  for (int round = 0; round < 20; ++round) {
    ByteBuffer b;
    // Odd rounds run in secure mode, so both modes meet the same kinds of edit.
    b.setSecure(round % 2 == 1);
    std::vector<std::uint8_t> model;
    for (int step = 0; step < 400; ++step) {
      std::vector<std::uint8_t> piece(rng() % 300);
      for (auto& x : piece) x = std::uint8_t(rng());
      const std::uint32_t n = std::uint32_t(piece.size());
      const std::uint32_t size = std::uint32_t(model.size());
      // The range includes size itself, so edits exactly at the end are covered too.
      const std::uint32_t pos = size ? std::uint32_t(rng() % (size + 1)) : 0;
      const int op = int(rng() % 7);
      switch (op) {
        case 0:
          ASSERT_TRUE(b.append(piece.data(), n));
          model.insert(model.end(), piece.begin(), piece.end());
          break;
        case 1:
          ASSERT_TRUE(b.insertAt(pos, piece.data(), n));
          model.insert(model.begin() + (pos < size ? pos : size), piece.begin(), piece.end());
          break;
        case 2:
          ASSERT_TRUE(b.prepend(piece.data(), n));
          model.insert(model.begin(), piece.begin(), piece.end());
          break;
        case 3: {
          const std::int32_t len = std::int32_t(rng() % 200);
          // A range that runs past the end is cut off there and still succeeds. With size 10, pos
          // 7 and len 5, the sum 12 exceeds 10 and the first 7 bytes stay. A len of 0, or pos
          // equal to size, changes nothing.
          ASSERT_TRUE(b.removeRange(std::int32_t(pos), len));
          if (len > 0) {
            if (pos + std::uint32_t(len) > size) {
              if (pos < size) model.resize(pos);
            } else {
              model.erase(model.begin() + pos, model.begin() + pos + len);
            }
          }
          break;
        }
        case 4:
          b.shorten(n);
          model.resize(n >= size ? 0 : size - n);
          break;
        case 5:
          // The size limit keeps repeated self-appends, each of which can double the content, from
          // growing without bound.
          if (size && size < 100000) {
            // Appending a range of the buffer's own bytes.
            const std::uint32_t len = std::uint32_t(rng() % (size - pos + 1));
            if (pos < size) {
              // The vector needs a separate copy, because insert() may not take iterators into the
              // vector it changes.
              std::vector<std::uint8_t> own(model.begin() + pos, model.begin() + pos + len);
              // The source lies inside the block that append() may have to replace, so its bytes
              // must be read before the old block is gone.
              ASSERT_TRUE(b.append(b.getData() + pos, len));
              model.insert(model.end(), own.begin(), own.end());
            }
          }
          break;
        default:
          b.removeFront(n);
          model.erase(model.begin(), model.begin() + (n < size ? n : size));
          break;
      }
      ASSERT_EQ(b.getSize(), model.size()) << "round " << round << " step " << step << " op " << op;
      // The sizes were asserted equal just before, so std::equal, which takes its length from the
      // model, stays within the buffer.
      ASSERT_TRUE(model.empty() || std::equal(model.begin(), model.end(), b.getData()))
          << "round " << round << " step " << step << " op " << op;
      ASSERT_LE(b.getSize(), b.getCapacity());
    }
  }
}

TEST(CharBuilderModel, RandomEditsMatchString) {
  std::mt19937 rng(1219);
  for (int round = 0; round < 20; ++round) {
    CharBuilder sb;
    sb.setSecure(round % 2 == 1);
    std::string model;
    for (int step = 0; step < 400; ++step) {
      std::string piece(rng() % 150, 'x');
      // Letters only: a NUL inside the piece would end the C string early and the model would no
      // longer match.
      for (auto& c : piece) c = char('a' + rng() % 26);
      const std::uint32_t size = std::uint32_t(model.size());
      const std::uint32_t pos = size ? std::uint32_t(rng() % (size + 1)) : 0;
      const int op = int(rng() % 7);
      switch (op) {
        case 0:
          ASSERT_TRUE(sb.append(piece.c_str()));
          model += piece;
          break;
        case 1: {
          CharBuilder other(piece.c_str());
          ASSERT_TRUE(sb.insertSbAt(other, pos));
          model.insert(pos < size ? pos : size, piece);
          break;
        }
        case 2:
          ASSERT_TRUE(sb.prepend(piece.c_str()));
          model.insert(0, piece);
          break;
        case 3: {
          const std::uint32_t len = std::uint32_t(rng() % 100);
          sb.removeRange(pos, len);
          // Unlike ByteBuffer::removeRange, a range reaching past the end removes nothing. With
          // size 10, pos 7 and len 5, all 10 characters stay.
          if (pos < size && pos + len <= size && len) model.erase(pos, len);
          break;
        }
        case 4:
          sb.shorten(std::uint32_t(piece.size()));
          model.resize(piece.size() >= size ? 0 : size - piece.size());
          break;
        case 5:
          // The model is left alone: giving back memory must not change the text.
          sb.minimizeMemory();
          break;
        default:
          if (pos < size && size < 100000) {
            ASSERT_TRUE(sb.append(sb.getString() + pos));
            model += model.substr(pos);
          }
          break;
      }
      ASSERT_EQ(std::string(sb.getString(), sb.getSize()), model) << "round " << round << " step " << step << " op " << op;
      // This holds after every step, also when the text is empty, so getString() has to point at a
      // terminator even then.
      ASSERT_EQ(sb.getString()[sb.getSize()], 0);
    }
  }
}

}  // namespace
