#pragma once
// StringArrayImpl: the implementation of the public string array, an ordered
// list of utf-8 strings that may refuse duplicates, trim its strings and
// keep their line ends as CRLF or LF, with line-oriented loading and saving
// and a comma-separated base64 serialized form.
//
// Membership is exact: the fingerprint set answers "surely absent" cheaply,
// and a hit is confirmed against a count per distinct text, so Contains,
// the duplicate refusal and the removals always mirror the array, also
// after the strings were rewritten by a change of trim or crlf.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "toolkit/core/impl_base.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/object_array.h"
#include "toolkit/core/string_hash_set.h"

class CharBuilder;
class TaskImpl;

class StringArrayImpl : public ImplBase {
 public:
  static constexpr std::int32_t kClassId = 23;
  static constexpr std::uint32_t kSeenBuckets = 521;

  StringArrayImpl();
  ~StringArrayImpl() override;

  // A new object with one reference; null when memory runs out.
  static StringArrayImpl* create();

  bool toText(MultiString& out) override;

  // Flags. The getters and put_Unique need no lock; changing trim or crlf
  // normalises every stored string again.
  bool getUnique() const { return m_unique; }
  void setUnique(bool on) { m_unique = on; }
  bool getTrim() const { return m_trim; }
  void setTrim(bool on);
  bool getCrlf() const { return m_crlf; }
  void setCrlf(bool on);

  std::int32_t count();
  bool Append(MultiString& text);
  bool AppendSerialized(MultiString& text);
  void Clear();
  bool Contains(MultiString& text);
  std::int32_t FindStr(MultiString& text, std::int32_t first);
  std::int32_t FindFirstMatch(MultiString& pattern, std::int32_t first);
  bool GetString(std::int32_t index, MultiString& out);
  std::int32_t GetStringLength(std::int32_t index);
  void InsertAt(std::int32_t index, MultiString& text);
  void ReplaceAt(std::int32_t index, MultiString& text);
  bool LastString(MultiString& out);
  bool Pop(MultiString& out);
  void Remove(MultiString& text);
  bool RemoveAt(std::int32_t index);
  void LoadFromText(MultiString& text);
  bool LoadFromFile(MultiString& path);
  bool LoadFromFile2(MultiString& path, MultiString& charset);
  bool SaveToText(MultiString& out);
  bool SaveToFile(MultiString& path);
  bool SaveToFile2(MultiString& path, MultiString& charset);
  bool SaveNthToFile(std::int32_t index, MultiString& path);
  bool Serialize(MultiString& out);
  void Sort(bool ascending);
  void SplitAndAppend(MultiString& text, MultiString& boundary);
  // The other array is copied under its own lock first, then worked on under
  // this one's, so two arrays given to each other never wait on each other.
  void Subtract(StringArrayImpl& other);
  void Union(StringArrayImpl& other);

  // For other components.
  bool appendUtf8(const char* text);
  bool appendN(const char* bytes, std::uint32_t n);
  bool appendAnsi(const char* text);
  bool copyStringTo(std::int32_t index, CharBuilder& out);
  // Read-only; the caller holds no lock across its use.
  const CharBuilder* builderAt(std::int32_t index);
  void join(const char* delimiter, MultiString& out);
  bool findFirstContainedIn(const CharBuilder& text, bool caseSensitive, CharBuilder& out);
  bool appendBuilders(const CharBuilderArray& list);
  // Copies of the stored strings appended to out (the caller deletes them),
  // taken under the lock.
  void copyStrings(CharBuilderArray& out);

 private:
  // Normalises and inserts by the insertion rule (index < 0 appends).
  bool addString(std::int32_t index, std::unique_ptr<CharBuilder> sb);
  bool addBytes(std::int32_t index, const char* bytes, std::uint32_t n);
  void normalize(CharBuilder& sb) const;
  void renormalizeAll();
  bool loadLines(const CharBuilder& text, LogSink& log);
  void saveText(CharBuilder& out);
  // Every stored string that equals the text, and its count entry.
  void removeAll(std::string_view text);
  CharBuilder* takeOut(std::int32_t index);
  // The count of each distinct text, with the fingerprint filter in front.
  bool seenContains(const CharBuilder& sb) const;
  bool seenAdd(const CharBuilder& sb);
  // For a text not counted yet.
  bool seenAddNew(const CharBuilder& sb);
  void seenRemove(const CharBuilder& sb);
  bool resetSeen(std::uint32_t buckets);
  void rebuildSeen();

  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };

  bool m_unique = false;
  bool m_trim = false;
  bool m_crlf = true;
  CharBuilderArray m_strings;
  std::unique_ptr<StringHashSet> m_seen;
  std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> m_counts;
};
