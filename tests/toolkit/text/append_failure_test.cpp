// Every codec and conversion reports a failed append as false, and the
// operations that promise to leave their output alone when memory runs out
// do so.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/heap_block.h"
#include "toolkit/text/text_codec.h"
#include "toolkit/text/utf_helpers.h"

namespace {

bool g_failing = false;

void* allocate(std::size_t n) { return g_failing ? nullptr : std::malloc(n); }
void* reallocate(void* p, std::size_t n) { return g_failing ? nullptr : std::realloc(p, n); }
void release(void* p) { std::free(p); }
const HeapBlockHooks kFailingHooks = {allocate, reallocate, release};

// While alive, every heap block allocation fails.
class OutOfMemory {
 public:
  OutOfMemory() : m_previous(setHeapBlockHooks(&kFailingHooks)) { g_failing = true; }
  ~OutOfMemory() {
    g_failing = false;
    setHeapBlockHooks(m_previous);
  }

 private:
  const HeapBlockHooks* m_previous;
};

const std::string kData(3000, '\xA5');
const std::uint32_t kSize = static_cast<std::uint32_t>(kData.size());

TEST(AppendFailure, EncodersReportIt) {
  struct Case {
    const char* what;
    bool (*encode)(const void*, std::uint32_t, CharBuilder&);
  } const cases[] = {
      {"base64", TextCodec::encodeBase64},
      {"base64url", TextCodec::encodeBase64Url},
      {"base32", TextCodec::encodeBase32},
      {"eda", TextCodec::encodeEda},
  };
  for (const Case& c : cases) {
    CharBuilder out;
    OutOfMemory oom;
    EXPECT_FALSE(c.encode(kData.data(), kSize, out)) << c.what;
  }
  CharBuilder out;
  OutOfMemory oom;
  EXPECT_FALSE(TextCodec().encodeBase64Lines(kData.data(), kSize, out));
  std::uint32_t length = 0;
  EXPECT_EQ(TextCodec().encodeBase64ToBlock(kData.data(), kSize, &length), nullptr);
}

TEST(AppendFailure, DecodersReportItAndDecodeBase64KeepsTheBuffer) {
  std::string b64, b32, eda;
  {
    CharBuilder a, b, c;
    ASSERT_TRUE(TextCodec::encodeBase64(kData.data(), kSize, a));
    ASSERT_TRUE(TextCodec::encodeBase32(kData.data(), kSize, b));
    ASSERT_TRUE(TextCodec::encodeEda(kData.data(), kSize, c));
    b64 = a.getString();
    b32 = b.getString();
    eda = c.getString();
  }
  ByteBuffer kept;
  ASSERT_TRUE(kept.append("keep", 4));
  OutOfMemory oom;
  EXPECT_FALSE(TextCodec::decodeBase64(b64.data(), static_cast<std::uint32_t>(b64.size()), kept));
  ASSERT_EQ(kept.getSize(), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(kept.getData()), 4), "keep");
  std::uint32_t count = 7;
  bool completed = true;
  EXPECT_EQ(TextCodec::decodeBase64ToBlockChecked(b64.data(), 4, &count, &completed), nullptr);
  EXPECT_FALSE(completed);
  CharBuilder sb;
  EXPECT_FALSE(TextCodec().decodeBase64ToSb(sb, b64.c_str()));

  ByteBuffer out32, outEda;
  EXPECT_FALSE(TextCodec::decodeBase32(b32.data(), static_cast<std::uint32_t>(b32.size()), out32));
  EXPECT_FALSE(TextCodec::decodeEda(eda.data(), static_cast<std::uint32_t>(eda.size()), outEda));
}

TEST(AppendFailure, UtfConversionsReportItAndCesuKeepsTheText) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "a\xF0\x9F\x98\x80";
  CharBuilder sb(text.c_str());
  std::string units(4 * 500, '\0');
  for (size_t i = 0; i < units.size(); i += 4) units[i] = 'x';

  OutOfMemory oom;
  ByteBuffer out;
  EXPECT_FALSE(utf8ToUtf32(false, text.data(), static_cast<std::uint32_t>(text.size()), out));
  EXPECT_FALSE(utf32ToUtf8(units.data(), 500, out));
  bool changed = true;
  EXPECT_FALSE(utf8ToCesu8(sb, &changed));
  EXPECT_FALSE(changed);
  EXPECT_EQ(std::string(sb.getString()), text);
}

}  // namespace
