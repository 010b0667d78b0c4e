#include "toolkit/text/uu_codec.h"

#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/cstring_utils.h"
#include "toolkit/core/formatter.h"
#include "toolkit/core/int_array.h"
#include "toolkit/core/number_utils.h"
#include "toolkit/core/object_array.h"

namespace {

constexpr std::uint32_t kLineBytes = 45;
constexpr std::uint32_t kStage = 200;

inline int value(char c) { return (static_cast<unsigned char>(c) - 32) & 63; }

// A value as a character; the grave accent stands for 0 except where a
// blank is kept (the first character of a group).
inline char encoded(int x, bool graveForZero) { return x == 0 && graveForZero ? '`' : static_cast<char>(x + 32); }

// A trimmed header field; a line break inside would end the "begin" line
// early and let the rest pass for data lines, so CR and LF are dropped.
void headerField(const char* s, const char* fallback, CharBuilder& out) {
  out.append(s);
  out.removeChar('\r');
  out.removeChar('\n');
  out.trim();
  if (out.getSize() == 0) out.append(fallback);
}

const char* skipBlanks(const char* p) {
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

// The file name of a header line: after the mode field, to the line's end.
// Null when the mode field is not followed by a blank or tab.
const char* headerName(const char* line) {
  const char* p = strchrEither(line, ' ', '\t');
  if (!p) return nullptr;
  p = strchrEither(skipBlanks(p), ' ', '\t');
  return p ? skipBlanks(p) : nullptr;
}

// Stages bytes and hands them to the buffer in blocks.
struct Staging {
  explicit Staging(ByteBuffer& o) : out(o) {}
  bool flush() {
    const bool ok = staged == 0 || out.append(block, staged);
    staged = 0;
    return ok;
  }
  ByteBuffer& out;
  std::uint8_t block[kStage];
  std::uint32_t staged = 0;
};

}  // namespace

void UuCodec::encode(const ByteBuffer& data, const char* mode, const char* fileName, CharBuilder& out) {
  const std::uint32_t n = data.getSize();
  if (n == 0) return;
  CharBuilder modeText, nameText;
  headerField(mode, "644", modeText);
  headerField(fileName, "file.dat", nameText);
  out.append("begin ");
  out.appendSb(modeText);
  out.appendChar(' ');
  out.appendSb(nameText);
  out.append("\r\n");

  const std::uint8_t* p = data.getData();
  char line[1 + 60 + 2];
  for (std::uint32_t done = 0; done < n;) {
    const std::uint32_t k = n - done < kLineBytes ? n - done : kLineBytes;
    std::uint8_t b[kLineBytes + 4] = {};
    std::memcpy(b, p + done, k);
    done += k;
    std::uint32_t at = 0;
    line[at++] = static_cast<char>(k + 32);
    for (std::uint32_t i = 0; i < k; i += 3) {
      line[at++] = encoded(b[i] >> 2, false);
      line[at++] = encoded((b[i] & 3) << 4 | b[i + 1] >> 4, true);
      line[at++] = encoded((b[i + 1] & 15) << 2 | b[i + 2] >> 6, true);
      line[at++] = encoded(b[i + 2] & 63, true);
    }
    line[at++] = '\r';
    line[at++] = '\n';
    if (!out.appendN(line, at)) return;
  }
  out.append("`\r\nend\r\n");
}

const char* UuCodec::nextLine(const char* pos, CharBuilder& line) {
  line.clear();
  if (!pos || !*pos) return nullptr;
  const char* lf = std::strchr(pos, '\n');
  const char* end = lf ? lf : pos + std::strlen(pos);
  line.appendN(pos, static_cast<std::uint32_t>(end - pos));
  line.removeChar('\r');
  return lf ? lf + 1 : end;
}

const char* UuCodec::findBeginLine(const char* pos, CharBuilder& line) {
  while ((pos = nextLine(pos, line)))
    if (line.beginsWithNoCase("begin ")) return pos;
  return nullptr;
}

int UuCodec::findBeginOffsets(const char* text, IntArray& offsets) {
  if (!text) return 0;
  // The length is taken once: under the address sanitizer each strstr
  // measures the rest of the text, which makes many occurrences quadratic.
  const char* end = text + std::strlen(text);
  for (const char* p = text; end - p >= 6; ++p) {
    p = static_cast<const char*>(std::memchr(p, 'b', std::size_t(end - p - 5)));
    if (!p) break;
    if (std::memcmp(p, "begin ", 6) != 0) continue;
    if (p - text > 0x7FFFFFFF || !offsets.push(static_cast<std::int32_t>(p - text))) break;
    p += 5;
  }
  return offsets.size();
}

bool UuCodec::decodeGroup(const char* four, int remaining, std::uint8_t* stage, std::uint32_t* staged,
                          ByteBuffer& out) {
  const int a = value(four[0]), b = value(four[1]), c = value(four[2]), d = value(four[3]);
  if (remaining >= 1) stage[(*staged)++] = static_cast<std::uint8_t>(a << 2 | b >> 4);
  if (remaining >= 2) stage[(*staged)++] = static_cast<std::uint8_t>(b << 4 | c >> 2);
  if (remaining >= 3) stage[(*staged)++] = static_cast<std::uint8_t>(c << 6 | d);
  if (*staged <= kStage - 5) return true;
  const bool ok = out.append(stage, *staged);
  *staged = 0;
  return ok;
}

// The data lines from pos on, up to a zero-length line (a grave accent, a
// blank or nothing), the end of the text, or with stopAtEnd a line that
// begins with "end". A line shorter than its length character announces
// reads as if its missing characters were blanks (value 0), as when a
// transport strips trailing blanks; no group reads past the line.
const char* UuCodec::decodeLines(const char* pos, bool stopAtEnd, ByteBuffer& out, bool* ok) {
  Staging stage(out);
  CharBuilder line;
  *ok = true;
  for (const char* next; (next = nextLine(pos, line)); pos = next) {
    if (stopAtEnd && line.beginsWith("end")) break;
    const std::uint32_t length = line.getSize();
    const char* s = line.getString();
    int n = length ? value(s[0]) : 0;
    if (n == 0) {
      pos = next;
      break;
    }
    for (std::uint32_t at = 1; n > 0 && *ok; n -= 3, at += 4) {
      char four[4];
      for (std::uint32_t i = 0; i < 4; ++i) four[i] = at + i < length ? s[at + i] : ' ';
      *ok = decodeGroup(four, n, stage.block, &stage.staged, out);
    }
    if (!*ok) return pos;
  }
  *ok = stage.flush();
  return pos;
}

bool UuCodec::decodeSection(const char* text, ByteBuffer& out, CharBuilder& modeOut, CharBuilder& nameOut,
                            LogSink*) {
  return decodeSectionAt(text, out, modeOut, nameOut) != nullptr;
}

const char* UuCodec::decodeSectionAt(const char* text, ByteBuffer& out, CharBuilder& modeOut,
                                     CharBuilder& nameOut) {
  modeOut.clear();
  nameOut.clear();
  CharBuilder line;
  const char* data = findBeginLine(text, line);
  if (!data) return nullptr;
  std::uint32_t mode = 0;
  if (scanFormat1(line.getString(), "begin %o", &mode) != 1) return nullptr;
  char octal[12];
  formatOctal(mode, 0, octal);
  modeOut.append(octal);
  const char* name = headerName(line.getString());
  if (!name) return nullptr;
  nameOut.append(name);
  bool ok = false;
  const char* end = decodeLines(data, true, out, &ok);
  return ok ? end : nullptr;
}

bool UuCodec::decode(const char* text, bool expectHeader, ByteBuffer& out) {
  fileName.clear();
  const char* data = text;
  if (expectHeader || (text && equalsNoCaseN(text, "begin ", 6))) {
    CharBuilder line;
    data = findBeginLine(text, line);
    if (!data) return false;
    std::uint32_t mode = 0;
    CharBuilder word;
    if (scanFormat2(line.getString(), "begin %o %s", &mode, &word) != 2) return false;
    if (const char* name = headerName(line.getString())) fileName.append(name);
  }
  bool ok = false;
  decodeLines(data, false, out, &ok);
  return ok;
}

bool UuCodec::decodeSb(const CharBuilder& text, ByteBuffer& out) { return decode(text.getString(), true, out); }

int UuCodec::decodeAll(const char* text, ObjectArray& outBuffers, ObjectArray& outNames, LogSink*) {
  IntArray offsets;
  if (findBeginOffsets(text, offsets) == 0) return 0;
  CharBuilder mode;
  int count = 0;
  // Sections never overlap: an occurrence of "begin " inside the text a
  // section was read from (its header line, its data lines) is passed
  // over, so that hostile text full of them costs linear time.
  const char* resume = text;
  for (std::int32_t i = 0; i < offsets.size(); ++i) {
    const char* at = text + offsets.at(i);
    if (at < resume) continue;
    ByteBuffer* bytes = ByteBuffer::createNew();
    CharBuilder* name = CharBuilder::createNew();
    if (!bytes || !name) {
      delete bytes;
      CharBuilder::deleteObject(name);
      break;
    }
    const char* end = decodeSectionAt(at, *bytes, mode, *name);
    if (end && outBuffers.append(bytes)) {
      if (!outNames.append(name)) {
        // Out of memory: the two lists stay in step.
        outBuffers.pop();
        delete bytes;
        CharBuilder::deleteObject(name);
        break;
      }
      ++count;
      resume = end;
      continue;
    }
    delete bytes;
    CharBuilder::deleteObject(name);
    // A failed header still takes its line.
    const char* lf = std::strchr(at, '\n');
    resume = lf ? lf + 1 : at + std::strlen(at);
  }
  return count;
}

int UuCodec::decodeAllInBuffer(ByteBuffer& data, ObjectArray& outBuffers, ObjectArray& outNames, LogSink* log) {
  if (!data.appendByte(0)) return 0;
  const int count = decodeAll(reinterpret_cast<const char*>(data.getData()), outBuffers, outNames, log);
  data.shorten(1);
  return count;
}
