/*
 * Stores values under string keys by hashing the key to a bucket and walking that bucket's linked
 * list for an exact match. The public calls come down to a few private helpers that first check
 * that the map is usable, then hash, then search, so a key is held at most once. Ownership of a
 * value passes to the map only when a put returns true; from then on replacing, removing or
 * clearing deletes it. The bulk exports all run over one visitor loop, and the counted-reference
 * map wraps each object in a holder that is stored as an ordinary value.
 */
#include "toolkit/core/hash_map.h"

#include <cstring>
#include <new>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/cstring_utils.h"
#include "toolkit/core/fail_hooks.h"
#include "toolkit/core/name_value_list.h"
#include "toolkit/core/object_array.h"
#include "toolkit/core/shared_object.h"
#include "toolkit/core/string_table.h"

namespace {

// The result is never 0, which hashOf needs because it divides by the bucket count. A request of
// 100 gives 101, and 101 or 200 stay as they are.
std::uint32_t bucketsFor(std::uint32_t requested) {
  if (requested == 0) return HashMap::kDefaultBuckets;
  return requested <= 100 ? 101 : requested;
}

// Null covers three cases alike: no value, a value of another type, and a CharBuilder that fails
// its validity check.
const CharBuilder* textOf(const ObjectBase* value) {
  const auto* sb = dynamic_cast<const CharBuilder*>(value);
  return sb && sb->isValidObject() ? sb : nullptr;
}

}  // namespace

// Entries --------------------------------------------------------------------

HashMapEntry* HashMapEntry::create() { return new (std::nothrow) HashMapEntry(); }

HashMapEntry::~HashMapEntry() {
  checkTag();
  freeBytes(m_key);
  ObjectBase::checkedDelete(m_value);
  m_key = nullptr;
  m_value = nullptr;
  m_listTag = 0;
}

// A mismatch is only reported. The callers here ignore the result and carry on.
bool HashMapEntry::checkTag() const {
  if (m_listTag == kHashListTag) return true;
  reportAssertFailure(0);
  return false;
}

// The new copy is complete before the old key is freed, so a failed allocation leaves the entry as
// it was and key may even point into the old one. A null key is stored as "", so m_key is non-null
// after success, which find relies on.
bool HashMapEntry::set(const char* key, ObjectBase* value) {
  checkTag();
  const std::size_t n = key ? std::strlen(key) : 0;
  char* copy = allocChars(n + 1);
  if (!copy) return false;
  if (n) std::memcpy(copy, key, n);
  copy[n] = 0;
  freeBytes(m_key);
  m_key = copy;
  setValue(value);
  return true;
}

void HashMapEntry::setValue(ObjectBase* value) {
  checkTag();
  // Without this test, storing the same object again would delete it and keep a dangling pointer.
  if (value == m_value) return;
  ObjectBase::checkedDelete(m_value);
  m_value = value;
}

bool HashMapEntry::keyEquals(const CharBuilder& key) const {
  checkTag();
  return m_key && std::strcmp(m_key, key.getString()) == 0;
}

// Bucket lists ---------------------------------------------------------------

HashMapBucket* HashMapBucket::create() { return new (std::nothrow) HashMapBucket(); }

HashMapBucket::~HashMapBucket() {
  clear();
  // Zeroed last, since clear() still checks the tag.
  m_listTag = 0;
}

void HashMapBucket::checkTag() const {
  if (m_listTag != kHashListTag) reportAssertFailure(0);
}

bool HashMapBucket::addNew(const char* key, ObjectBase* value) {
  checkTag();
  HashMapEntry* entry = HashMapEntry::create();
  if (!entry) return false;
  // The value is handed over only after the key copy has succeeded, so deleting the half-made
  // entry cannot delete the caller's value.
  if (!entry->set(key, nullptr)) {
    delete entry;
    return false;
  }
  entry->setValue(value);
  pushFront(entry);
  return true;
}

void HashMapBucket::pushFront(HashMapEntry* entry) {
  checkTag();
  if (!entry) return;
  entry->setPrev(nullptr);
  entry->setNext(m_first);
  if (m_first) m_first->setPrev(entry);
  m_first = entry;
  if (!m_last) m_last = entry;
  ++m_count;
}

// The entry must belong to this bucket, which is not checked. A missing neighbour means the entry
// was at that end, so m_first or m_last moves instead.
void HashMapBucket::remove(HashMapEntry* entry) {
  checkTag();
  if (!entry) return;
  HashMapEntry* before = entry->prev();
  HashMapEntry* after = entry->next();
  if (before) before->setNext(after);
  else m_first = after;
  if (after) after->setPrev(before);
  else m_last = before;
  --m_count;
  delete entry;
}

void HashMapBucket::clear() {
  checkTag();
  for (HashMapEntry* e = m_first; e;) {
    // The link is read before the entry that holds it is deleted.
    HashMapEntry* next = e->next();
    delete e;
    e = next;
  }
  m_first = m_last = nullptr;
  m_count = 0;
}

// The map ----------------------------------------------------------------------

HashMap::HashMap() : HashMap(kDefaultBuckets) {}

HashMap::HashMap(std::uint32_t requestedBuckets) : m_bucketCount(bucketsFor(requestedBuckets)) {
  // The trailing parentheses set every slot to null, which find reads as an empty bucket. If the
  // allocation fails, m_buckets stays null and usable() turns calls away.
  m_buckets = new (std::nothrow) HashMapBucket*[m_bucketCount]();
}

HashMap::~HashMap() {
  if (m_buckets) {
    for (std::uint32_t i = 0; i < m_bucketCount; ++i) delete m_buckets[i];
    delete[] m_buckets;
  }
  m_buckets = nullptr;
  m_bucketCount = 0;
  m_mapTag = 0;
}

HashMap* HashMap::create(std::uint32_t requestedBuckets) {
  HashMap* map = new (std::nothrow) HashMap(requestedBuckets);
  if (map && !map->m_buckets) {
    delete map;
    return nullptr;
  }
  return map;
}

bool HashMap::live() const {
  if (m_mapTag == kHashMapTag && isValidObject()) return true;
  reportInvalidObject(0);
  return false;
}

std::uint32_t HashMap::hashOf(const char* key) const {
  std::uint32_t h = 5381;
  // The sum wraps at 32 bits. The cast to a signed byte gives the same hash whether or not plain
  // char is signed: byte 0xE9 adds -23. For "a", 5381 * 33 + 97 = 177670, which is bucket 9 of
  // 521.
  for (const char* s = key; *s; ++s) h = h * 33 + std::uint32_t(std::int32_t(std::int8_t(*s)));
  return h % m_bucketCount;
}

std::uint32_t HashMap::hashKey(const CharBuilder& key) const {
  if (!live() || m_bucketCount == 0) return 0;
  return hashOf(key.getString());
}

HashMapEntry* HashMap::find(std::uint32_t bucket, const char* key) const {
  if (!m_buckets[bucket]) return nullptr;
  for (HashMapEntry* e = m_buckets[bucket]->first(); e; e = e->next())
    if (std::strcmp(e->key(), key) == 0) return e;
  return nullptr;
}

HashMapEntry* HashMap::findEntry(std::uint32_t bucket, const CharBuilder& key) const {
  // The bucket number comes from the caller, so it is checked here; find itself indexes without a
  // check.
  if (!usable() || bucket >= m_bucketCount) return nullptr;
  return find(bucket, key.getString());
}

// key must not be null. A key already present keeps its entry and position and only changes its
// value, so duplicates never arise.
bool HashMap::putStr(const char* key, ObjectBase* value) {
  if (!usable()) return false;
  const std::uint32_t b = hashOf(key);
  if (HashMapEntry* e = find(b, key)) {
    e->setValue(value);
    return true;
  }
  if (!m_buckets[b] && !(m_buckets[b] = HashMapBucket::create())) return false;
  return m_buckets[b]->addNew(key, value);
}

bool HashMap::putSb(const CharBuilder& key, ObjectBase* value) { return putStr(key.getString(), value); }

bool HashMap::put(const char* key, ObjectBase* value) { return key && putStr(key, value); }

bool HashMap::putString(const char* key, const char* text) {
  if (!key) return false;
  CharBuilder* value = CharBuilder::createNewStr(text ? text : "");
  if (!value) return false;
  // On failure the map has not taken the new text, so it is deleted here.
  if (putStr(key, value)) return true;
  delete value;
  return false;
}

bool HashMap::putKey(const char* key) { return put(key, nullptr); }

ObjectBase* HashMap::getAt(const char* key) const {
  if (!usable()) return nullptr;
  HashMapEntry* e = find(hashOf(key), key);
  return e ? e->value() : nullptr;
}

ObjectBase* HashMap::get(const CharBuilder& key) const { return getAt(key.getString()); }

ObjectBase* HashMap::getStr(const char* key) const { return key ? getAt(key) : nullptr; }

bool HashMap::getString(const char* key, CharBuilder& out) const {
  out.clear();
  const CharBuilder* text = textOf(getStr(key));
  return text && out.appendSb(*text);
}

bool HashMap::containsSb(const CharBuilder& key) const { return usable() && find(hashOf(key.getString()), key.getString()); }

bool HashMap::contains(const char* key) const {
  const char* k = key ? key : "";
  return usable() && find(hashOf(k), k);
}

bool HashMap::removeStr(const char* key) {
  if (!usable()) return false;
  const std::uint32_t b = hashOf(key);
  HashMapEntry* e = find(b, key);
  if (!e) return false;
  m_buckets[b]->remove(e);
  return true;
}

bool HashMap::removeSb(const CharBuilder& key) { return removeStr(key.getString()); }

bool HashMap::remove(const char* key) { return key && removeStr(key); }

void HashMap::clear() {
  if (!usable()) return;
  for (std::uint32_t i = 0; i < m_bucketCount; ++i)
    if (m_buckets[i]) m_buckets[i]->clear();
}

// Only the entry being visited may be removed by the visitor; removing the one after it would
// leave next dangling. An entry added to the current bucket goes to its front and is not visited.
void HashMap::forEachEntry(EntryVisitor visit, void* context) const {
  if (!usable()) return;
  for (std::uint32_t i = 0; i < m_bucketCount; ++i) {
    if (!m_buckets[i]) continue;
    for (HashMapEntry* e = m_buckets[i]->first(); e;) {
      // Read first: the visitor may remove the entry it is given.
      HashMapEntry* next = e->next();
      visit(context, e->key(), e->value());
      e = next;
    }
  }
}

bool HashMap::appendKeys(StringTable& table) const {
  if (!usable()) return false;
  bool ok = true;
  // forEach cannot stop early, so after a failure the remaining visits return at once. Keys
  // already added stay in the table.
  forEach([&](const char* key, ObjectBase*) {
    if (!ok) return;
    CharBuilder k(key);
    ok = table.append(false, k);
  });
  return ok;
}

bool HashMap::toArrays(ObjectArray& keys, ObjectArray& values) const {
  if (!usable()) return false;
  bool ok = true;
  forEach([&](const char* key, ObjectBase* value) {
    if (!ok) return;
    const CharBuilder* text = textOf(value);
    CharBuilder* k = text ? CharBuilder::createNewStr(key) : nullptr;
    CharBuilder* v = k ? CharBuilder::createNewCopy(*text) : nullptr;
    // v is null whenever an earlier step failed, so this one test covers a missing text and both
    // copies. Once keys has accepted k, it is no longer deleted here.
    if (!v || !keys.append(k)) {
      delete k;
      delete v;
      ok = false;
    } else if (!values.append(v)) {
      delete v;
      ok = false;
    }
  });
  return ok;
}

bool HashMap::toNameValuePairs(ObjectArray& pairs) const {
  if (!usable()) return false;
  bool ok = true;
  forEach([&](const char* key, ObjectBase* value) {
    // Once ok is false, text stays null and ok cannot become true again.
    const CharBuilder* text = ok ? textOf(value) : nullptr;
    ok = text && pairs.appendNameValue(key, text->getString());
  });
  return ok;
}

// Counted references -----------------------------------------------------------

bool SharedObjectMap::putSb(const CharBuilder& key, SharedObject* object) { return put(key.getString(), object); }

// Putting a key that is already present deletes the old holder through setValue.
bool SharedObjectMap::put(const char* key, SharedObject* object) {
  if (!key || !object) return false;
  SharedObjectRef* holder = SharedObjectRef::adopt(object);
  if (!holder) return false;
  if (m_map.put(key, holder)) return true;
  // The caller keeps its reference.
  holder->object = nullptr;
  delete holder;
  return false;
}

SharedObject* SharedObjectMap::get(const CharBuilder& key) const {
  const auto* holder = dynamic_cast<const SharedObjectRef*>(m_map.get(key));
  return holder ? holder->object : nullptr;
}
