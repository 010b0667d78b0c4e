#pragma once
// The piece loops behind FileHandle::readBytes and FileHandle::writeBytes,
// apart from the system calls so that the piece sizes can be checked.
#include <cstdint>

namespace file_pieces {

// piece(at, n, got, eof) -> bool reads at most n bytes at `at`.
template <class Piece>
bool readInPieces(std::uint8_t* buffer, std::uint32_t count, std::uint32_t pieceMax, std::uint32_t& total,
                  bool& endOfFile, Piece piece) {
  total = 0;
  endOfFile = false;
  while (total < count) {
    const std::uint32_t left = count - total;
    std::uint32_t got = 0;
    bool eof = false;
    const bool ok = piece(buffer + total, left < pieceMax ? left : pieceMax, got, eof);
    total += got;
    if (!ok) return false;
    if (eof) {
      endOfFile = true;
      break;
    }
  }
  return true;
}

// piece(at, n, written) -> bool writes n bytes at `at`; a piece that writes
// fewer ends the loop with false. written counts the complete pieces.
template <class Piece>
bool writeInPieces(const std::uint8_t* data, std::uint64_t count, std::uint64_t pieceMax, std::uint64_t& written,
                   Piece piece) {
  written = 0;
  while (written < count) {
    const std::uint64_t left = count - written;
    const std::uint64_t n = left < pieceMax ? left : pieceMax;
    std::uint64_t done = 0;
    if (!piece(data + written, n, done) || done != n) return false;
    written += n;
  }
  return true;
}

}  // namespace file_pieces
