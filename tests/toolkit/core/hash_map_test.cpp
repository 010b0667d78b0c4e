/*
 * Checks a chained, string-keyed map and its reference-counting sibling through their public
 * calls. Ownership is observed from outside: test values add to a counter when they are destroyed,
 * so a replace, remove, clear or map destruction shows up as a number. Order inside a bucket is
 * checked by searching for keys that collide and reading the entries back as one joined string.
 * The XML tests write maps, load the result into fresh maps and compare, then give the loader
 * hand-written documents to pin down what it accepts, ignores and refuses.
 */
#include "toolkit/core/hash_map.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/kernel32/paths.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/core/recording_log.h"
#include "tests/toolkit/core/xml_check.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/name_value_list.h"
#include "toolkit/core/object_array.h"
#include "toolkit/core/shared_object.h"
#include "toolkit/core/string_table.h"

namespace {

// Counts its own deletions.
class Tracked : public ObjectBase {
 public:
  explicit Tracked(int* deleted) : m_deleted(deleted) {}
  ~Tracked() override { ++*m_deleted; }

 private:
  int* m_deleted;
};

// Joins the keys in the map's own walking order, so comparing the result checks order as well as
// content.
std::string keysOf(const HashMap& map) {
  std::string s;
  map.forEach([&](const char* key, ObjectBase*) { s += std::string(key) + ";"; });
  return s;
}

std::string xmlOf(const HashMap& map) {
  MultiString out;
  EXPECT_TRUE(map.toXml(out, nullptr));
  return out.getUtf8();
}

// Two keys of one bucket, found by search.
std::pair<std::string, std::string> collidingKeys(const HashMap& map) {
  // Maps each bucket number to the first key that fell in it. The search ends because buckets are
  // finite: with 521 of them a repeat must turn up within 522 keys. The earlier key is returned
  // first. Nothing is put in the map, which only supplies the hash.
  std::map<std::uint32_t, std::string> seen;
  for (int i = 0;; ++i) {
    const std::string k = "k" + std::to_string(i);
    CharBuilder sb(k.c_str());
    auto [it, fresh] = seen.emplace(map.hashKey(sb), k);
    if (!fresh) return {it->second, k};
  }
}

TEST(HashMap, BucketCountsAndDjb2) {
  // Zero selects the default of 521 buckets, 1 and 100 are raised to 101, and 600 is taken as
  // given, without rounding to a prime.
  const struct {
    std::uint32_t requested, buckets;
  } counts[] = {{0, 521}, {1, 101}, {100, 101}, {101, 101}, {600, 600}};
  for (const auto& c : counts) {
    HashMap* map = HashMap::create(c.requested);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->bucketCount(), c.buckets) << c.requested;
    delete map;
  }
  HashMap map;
  EXPECT_EQ(map.bucketCount(), 521u);
  // The hash starts at 5381 and takes hash * 33 + char for each byte. The byte E9 counts as a
  // signed char: 5381 * 33 - 23 = 177550, where an unsigned reading would give 177806.
  const struct {
    const char* key;
    std::uint32_t bucket;
  } hashes[] = {{"abc", 193485963u % 521}, {"", 5381u % 521}, {"\xE9", 177550u % 521}};
  for (const auto& h : hashes) {
    CharBuilder k(h.key);
    EXPECT_EQ(map.hashKey(k), h.bucket) << h.key;
  }
  CharBuilder abc("abc");
  // 193485963 = 371374 * 521 + 109.
  EXPECT_EQ(map.hashKey(abc), 109u);
}

TEST(HashMap, PutReplaceRemoveAndOwnership) {
  HashMap map;
  int deleted = 0;
  auto* first = new Tracked(&deleted);
  EXPECT_TRUE(map.put("a", first));
  // Putting the pointer an entry already holds must not delete it, or the map would keep a
  // dangling value.
  EXPECT_TRUE(map.put("a", first)) << "the same object again";
  EXPECT_EQ(deleted, 0);
  EXPECT_TRUE(map.put("a", new Tracked(&deleted)));
  EXPECT_EQ(deleted, 1) << "the replaced value is deleted";
  EXPECT_FALSE(map.put(nullptr, nullptr));
  EXPECT_TRUE(map.putString("A", "text"));
  EXPECT_TRUE(map.putKey("set-only"));
  EXPECT_TRUE(map.contains("a"));
  EXPECT_TRUE(map.contains("A"));
  EXPECT_FALSE(map.contains("b"));
  // A null from getStr does not tell a key without value from an absent key; contains does.
  EXPECT_EQ(map.getStr("set-only"), nullptr);
  EXPECT_TRUE(map.contains("set-only"));

  CharBuilder out("old");
  EXPECT_TRUE(map.getString("A", out));
  EXPECT_STREQ(out.getString(), "text");
  // The failed read also empties the output, so the text of the previous call cannot pass for a
  // result.
  EXPECT_FALSE(map.getString("a", out)) << "not a text value";
  EXPECT_EQ(out.getSize(), 0u);
  EXPECT_FALSE(map.getString("missing", out));
  EXPECT_FALSE(map.getString(nullptr, out));

  EXPECT_FALSE(map.remove("b"));
  EXPECT_TRUE(map.remove("a"));
  EXPECT_EQ(deleted, 2);
  EXPECT_FALSE(map.contains("a"));
  EXPECT_TRUE(map.putKey("A")) << "a key's value can be dropped";
  EXPECT_EQ(map.getStr("A"), nullptr);

  map.put("x", new Tracked(&deleted));
  map.clear();
  EXPECT_EQ(deleted, 3);
  EXPECT_FALSE(map.contains("A"));
  // A cleared map can be filled again. This value stays in the outer map, so the fourth deletion
  // below is that of z alone, which goes with the inner map.
  EXPECT_TRUE(map.put("y", new Tracked(&deleted)));
  {
    HashMap scoped;
    scoped.put("z", new Tracked(&deleted));
  }
  EXPECT_EQ(deleted, 4);
  EXPECT_FALSE(map.contains(nullptr));
  EXPECT_TRUE(map.putKey(""));
  EXPECT_TRUE(map.contains(nullptr)) << "a null key is the empty key for contains";
}

TEST(HashMap, OneBucketListsNewestFirstAndIsReused) {
  HashMap map;
  const auto [older, newer] = collidingKeys(map);
  map.putString(older.c_str(), "1");
  map.putString(newer.c_str(), "2");
  // A new entry goes in at the head of its bucket's chain, so the later put is listed first.
  EXPECT_EQ(keysOf(map), newer + ";" + older + ";");
  map.putString(older.c_str(), "3");
  EXPECT_EQ(keysOf(map), newer + ";" + older + ";") << "replacing does not move an entry";
  EXPECT_TRUE(map.remove(newer.c_str()));
  EXPECT_TRUE(map.remove(older.c_str()));
  EXPECT_EQ(keysOf(map), "");
  map.putString(older.c_str(), "4");
  EXPECT_EQ(keysOf(map), older + ";");

  // Removing the middle of three keeps both neighbours linked.
  HashMap three;
  std::vector<std::string> same;
  CharBuilder first(older.c_str());
  // The first key tried, m0, becomes the new reference, and from then on only keys of its bucket
  // are collected. After the puts the chain reads same[2], same[1], same[0], which makes same[1]
  // the middle entry.
  for (int i = 0; same.size() < 3; ++i) {
    const std::string k = "m" + std::to_string(i);
    CharBuilder sb(k.c_str());
    if (three.hashKey(sb) == three.hashKey(first) || same.empty()) {
      if (same.empty()) first.setString(k.c_str());
      same.push_back(k);
    }
  }
  for (const auto& k : same) three.putString(k.c_str(), k.c_str());
  EXPECT_TRUE(three.remove(same[1].c_str()));
  EXPECT_EQ(keysOf(three), same[2] + ";" + same[0] + ";");
}

TEST(HashMap, ListsKeysPairsAndArrays) {
  HashMap map;
  map.putString("k1", "v1");
  map.putString("k2", "v2");
  StringTable table;
  EXPECT_TRUE(map.appendKeys(table));
  EXPECT_EQ(table.size(), 2);
  ObjectArray keys, values, pairs;
  keys.ownsElements = values.ownsElements = pairs.ownsElements = 1;
  EXPECT_TRUE(map.toArrays(keys, values));
  EXPECT_TRUE(map.toNameValuePairs(pairs));
  ASSERT_EQ(keys.size(), 2);
  // The buckets decide which key comes first, so no fixed order is assumed. Index i must instead
  // refer to the same entry in all three arrays: the digit after k has to follow v in the value,
  // and the pair has to carry the same name.
  for (int i = 0; i < 2; ++i) {
    const std::string k = keys.sbAt(i)->getString();
    EXPECT_EQ(std::string(values.sbAt(i)->getString()), "v" + k.substr(1));
    const auto* pair = dynamic_cast<NameValuePair*>(pairs.at(i));
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(std::string(pair->name()), k);
  }
  map.putKey("");
  StringTable withEmpty;
  EXPECT_FALSE(map.appendKeys(withEmpty)) << "the empty key cannot be listed";
  EXPECT_FALSE(map.toArrays(keys, values)) << "an entry without value";
}

TEST(HashMap, XmlFormIsWellFormedAndRoundTrips) {
  HashMap map;
  map.putString("k", "a<b");
  map.putKey("set");
  // k falls in bucket 19 and set in bucket 29, which is the order of the two entries here. An
  // entry without value is written with an empty v element.
  EXPECT_EQ(xmlOf(map),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<hashtable>\r\n"
            "<e><k>k</k><v>a&lt;b</v></e>\r\n<e><k>set</k><v></v></e>\r\n</hashtable>\r\n");
  HashMap empty;
  EXPECT_EQ(xmlOf(empty), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<hashtable>\r\n</hashtable>\r\n");

  // Random texts of every XML character class, non-ASCII included.
  const std::vector<std::string> pieces = {"&",  "<",  ">", "\"", "'", "\r", "\r\n", "\n", "\t", " ", "]]>",
                                           "a",  "Z",  "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                           "&amp;", "<e>", "\xEF\xBF\xBD"};
  // The fixed seed gives the same entries on each run. Keys take one to six pieces and so are
  // never empty, which matters because the loader skips entries with an empty key; values take
  // zero to seven.
  std::mt19937 rng(2211);
  std::map<std::string, std::string> expected;
  HashMap source;
  for (int i = 0; i < 200; ++i) {
    std::string k, v;
    for (int n = int(rng() % 6) + 1; n > 0; --n) k += pieces[rng() % pieces.size()];
    for (int n = int(rng() % 8); n > 0; --n) v += pieces[rng() % pieces.size()];
    source.putString(k.c_str(), v.c_str());
    // A key drawn twice is overwritten here as it is in the map, so the size of expected is the
    // number of distinct keys.
    expected[k] = v;
  }
  const std::string xml = xmlOf(source);
  EXPECT_TRUE(xmllintAccepts(xml, "hashmap")) << "xmllint refused the map's XML";
  HashMap back;
  MultiString text(xml.c_str());
  ASSERT_TRUE(back.loadXml(text, nullptr));
  std::size_t count = 0;
  back.forEach([&](const char* key, ObjectBase*) {
    ++count;
    CharBuilder v;
    EXPECT_TRUE(back.getString(key, v));
    // A bare carriage return is the hard case: XML parsing turns it into a line feed, so it
    // survives only when written as a character reference. A literal &amp; must likewise come back
    // as five characters.
    EXPECT_EQ(std::string(v.getString(), v.getSize()), expected[key]) << key;
  });
  EXPECT_EQ(count, expected.size());

  // Two keys of one bucket come back in the reverse order.
  HashMap pair;
  // The document lists newer before older. Loading puts them in that order, which leaves older at
  // the head of the chain.
  const auto [older, newer] = collidingKeys(pair);
  pair.putString(older.c_str(), "1");
  pair.putString(newer.c_str(), "2");
  HashMap reloaded;
  MultiString pairXml(xmlOf(pair).c_str());
  ASSERT_TRUE(reloaded.loadXml(pairXml, nullptr));
  EXPECT_EQ(keysOf(reloaded), older + ";" + newer + ";");
}

TEST(HashMap, XmlThatCannotCarryATextIsRefused) {
  // In turn: a control character that XML 1.0 excludes, a byte that never occurs in UTF-8, a lead
  // byte without its continuation, an encoded surrogate (U+D800) and the noncharacter U+FFFE.
  for (const char* bad : {"\x01", "a\xFF", "\xC3", "\xED\xA0\x80", "\xEF\xBF\xBE"}) {
    HashMap map;
    map.putString("k", bad);
    // The earlier text in the output shows that a refused map leaves it untouched.
    MultiString out("kept");
    RecordingLog log;
    EXPECT_FALSE(map.toXml(out, &log));
    EXPECT_STREQ(out.getUtf8(), "kept");
    EXPECT_EQ(log.lines, "error:A key or value cannot be written as XML.|key=k|");
  }
  HashMap map;
  int deleted = 0;
  map.put("obj", new Tracked(&deleted));
  MultiString out;
  EXPECT_FALSE(map.toXml(out, nullptr)) << "a value that is not a text";
}

TEST(HashMap, LoadsWellFormedDocumentsOfTheSameShape) {
  // Position counts, not element names: in each child of the root the first element is the key and
  // the second the value, while a third one and attributes are ignored. An empty key drops its
  // entry, a missing value loads as an empty text, and text inside nested elements is left out.
  const struct {
    const char* xml;
    bool ok;
    const char* entries;  // key=value; in key order
  } cases[] = {
      {"<r><a><x>k</x><y>v</y></a></r>", true, "k=v;"},
      {"\xEF\xBB\xBF<?xml version='1.0'?>\n<!-- c --><r>\n <e a=\"1\"><k>k</k></e><e><k/><v>skip</v></e></r>\n", true,
       "k=;"},
      {"<r><e><k>a&amp;b&#233;&#x20AC;</k><v><![CDATA[<raw>&amp;]]></v></e></r>", true,
       "a&b\xC3\xA9\xE2\x82\xAC=<raw>&amp;;"},
      {"<r><e><k>k</k><v>1\r\n2\r3&#13;</v></e></r>", true, "k=1\n2\n3\r;"},
      {"<r><e><k>k<i>nested</i>!</k><v>v</v><w>third</w></e></r>", true, "k!=v;"},
      {"<r><e><k>&eacute;</k></e></r>", false, ""},
      {"<r><e><k>k</k></e>", false, ""},
      {"<r><e><k>k</x></e></r>", false, ""},
      {"<r/><r/>", false, ""},
      {"text", false, ""},
      {"", false, ""},
      {"<!DOCTYPE r [<!ENTITY x \"y\">]><r><e><k>&x;</k></e></r>", false, ""},
      {"<r><e><k>&#0;</k></e></r>", false, ""},
      {"<r><e><k>a\x01</k></e></r>", false, ""},
      {"<r a=1><e><k>k</k></e></r>", false, ""},
      {"<r>stray</r>", true, ""},
  };
  for (const auto& c : cases) {
    HashMap map;
    // Loading adds to what the map holds, so this entry must survive success and failure alike. A
    // refused document adds nothing, even when a complete entry comes before the error, as in the
    // one that never closes r.
    map.putString("old", "kept");
    MultiString text(c.xml);
    EXPECT_EQ(map.loadXml(text, nullptr), c.ok) << c.xml;
    std::map<std::string, std::string> got;
    map.forEach([&](const char* key, ObjectBase* value) {
      if (std::string(key) != "old") got[key] = static_cast<CharBuilder*>(value)->getString();
    });
    std::string entries;
    // got is sorted by key, which keeps bucket order out of the comparison.
    for (const auto& [k, v] : got) entries += k + "=" + v + ";";
    EXPECT_EQ(entries, c.entries) << c.xml;
    EXPECT_TRUE(map.contains("old"));
  }
}

TEST(HashMap, LoadsFromAFileOnlyThroughTheFileEntry) {
  const std::string xml = "<r><e><k>f</k><v>from file</v></e></r>";
  auto drive = win::FindDrive('C');
  ASSERT_TRUE(drive.has_value());
  // The file is written through the host directory behind drive C and then opened by its Windows
  // path.
  ks::test::WriteFile(drive->hostPath / "hmtest" / "map.xml", xml);
  HashMap map;
  MultiString name("C:\\hmtest\\map.xml");
  EXPECT_FALSE(map.loadXml(name, nullptr)) << "a file name is no document";
  EXPECT_TRUE(map.loadXmlFile(name, nullptr));
  CharBuilder v;
  EXPECT_TRUE(map.getString("f", v));
  EXPECT_STREQ(v.getString(), "from file");
  MultiString missing("C:\\hmtest\\missing.xml");
  EXPECT_FALSE(map.loadXmlFile(missing, nullptr));
}

class Counted : public SharedObject {
 public:
  explicit Counted(int* deleted) : m_deleted(deleted) {}
  ~Counted() override { ++*m_deleted; }

 private:
  int* m_deleted;
};

TEST(SharedObjectMap, HoldsOneReferencePerEntry) {
  int deleted = 0;
  auto* object = new Counted(&deleted);
  object->incRef();
  object->incRef();  // the test's own
  SharedObjectMap map;
  EXPECT_TRUE(map.put("a", object));
  CharBuilder a("a");
  EXPECT_EQ(map.get(a), object);
  EXPECT_FALSE(map.put(nullptr, object));
  EXPECT_FALSE(map.put("b", nullptr));
  EXPECT_TRUE(map.removeSb(a));
  EXPECT_EQ(deleted, 0);
  // put takes over a reference the caller holds instead of adding one. The count of 1 left here is
  // handed to the map by putSb, so clear brings it to zero and the object is deleted.
  EXPECT_EQ(object->refCount(), 1);
  EXPECT_TRUE(map.putSb(a, object));
  map.clear();
  EXPECT_EQ(deleted, 1);
}

}  // namespace
