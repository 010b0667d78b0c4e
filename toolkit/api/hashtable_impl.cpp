/*
 * Maps text keys to text values in a HashMap that the storing methods create through ensureMap,
 * while lookups, Contains, Remove and Clear treat a missing map as an empty table. The public
 * methods take the object's lock, open a log context under their own name and hand utf-8 text to
 * the map. AddFromXmlSb and ToXmlSb exchange the table with a string builder, and AddQueryParams
 * fills it from a URL query. putString and getString give other components the same map without a
 * log context.
 */
#include "toolkit/api/hashtable_impl.h"

#include <cstring>
#include <new>
#include <string>

#include "toolkit/api/string_builder_impl.h"
#include "toolkit/api/string_table_impl.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/critical_section.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/object_array.h"
#include "toolkit/core/url_encoding.h"

HashtableImpl::~HashtableImpl() {
  LockGuard lock(this);
  m_map.reset();
}

HashtableImpl* HashtableImpl::create() { return new (std::nothrow) HashtableImpl(); }

// The caller holds the lock. A failed creation leaves m_map null, so the next storing call tries
// again.
bool HashtableImpl::ensureMap() {
  if (m_map) return true;
  m_map.reset(HashMap::create(static_cast<std::uint32_t>(m_capacity)));
  return m_map != nullptr;
}

bool HashtableImpl::lookupText(const char* key, CharBuilder& out) const {
  return m_map && m_map->getString(key, out);
}

bool HashtableImpl::AddStr(MultiString& key, MultiString& value) {
  LockGuard lock(this);
  LogContextGuard context(*this, "AddStr");
  return ensureMap() && m_map->putString(key.getUtf8(), value.getUtf8());
}

bool HashtableImpl::AddInt(MultiString& key, std::int32_t value) {
  LockGuard lock(this);
  LogContextGuard context(*this, "AddInt");
  // 42 is stored as the text "42", which LookupStr returns as it is and LookupInt parses back.
  return ensureMap() && m_map->putString(key.getUtf8(), std::to_string(value).c_str());
}

bool HashtableImpl::LookupStr(MultiString& key, MultiString& out) {
  LockGuard lock(this);
  LogContextGuard context(*this, "LookupStr");
  out.clear();
  CharBuilder value;
  if (!lookupText(key.getUtf8(), value)) return false;
  return out.setUtf8Sb(value);
}

std::int32_t HashtableImpl::LookupInt(MultiString& key) {
  LockGuard lock(this);
  LogContextGuard context(*this, "LookupInt");
  CharBuilder value;
  // A stored "0" and an absent key both give 0; Contains tells them apart.
  return lookupText(key.getUtf8(), value) ? value.toInt() : 0;
}

bool HashtableImpl::Contains(MultiString& key) {
  LockGuard lock(this);
  LogContextGuard context(*this, "Contains");
  return m_map && m_map->contains(key.getUtf8());
}

bool HashtableImpl::ContainsIntKey(std::int32_t key) {
  LockGuard lock(this);
  LogContextGuard context(*this, "ContainsIntKey");
  // Matches the plain decimal form only: 7 finds the key "7" but not "07".
  return m_map && m_map->contains(std::to_string(key).c_str());
}

bool HashtableImpl::Remove(MultiString& key) {
  LockGuard lock(this);
  LogContextGuard context(*this, "Remove");
  return m_map && m_map->removeSb(key.getUtf8Sb());
}

void HashtableImpl::Clear() {
  LockGuard lock(this);
  LogContextGuard context(*this, "Clear");
  if (m_map) m_map->clear();
}

bool HashtableImpl::ClearWithNewCapacity(std::int32_t n) {
  LockGuard lock(this);
  LogContextGuard context(*this, "ClearWithNewCapacity");
  // For example 0 gives 521, 50 and -5 give 101, and 1000 stays 1000.
  m_capacity = n == 0 ? kDefaultCapacity : n < kMinCapacity ? kMinCapacity : n;
  // The old map has to go first, because ensureMap keeps a map that exists and the new capacity
  // would not take effect.
  m_map.reset();
  return ensureMap();
}

bool HashtableImpl::GetKeys(StringTableImpl& table) {
  LockGuard lock(this);
  LogContextGuard context(*this, "GetKeys");
  return m_map && table.appendHashMapKeys(*m_map, getLog());
}

bool HashtableImpl::AddFromXmlSb(StringBuilderImpl& builder) {
  LockGuard lock(this);
  LogContextGuard context(*this, "AddFromXmlSb");
  if (!ensureMap()) return false;
  CharBuilder xml;
  if (!builder.copyUtf8(xml)) return false;
  MultiString text;
  text.setUtf8Sb(xml);
  return m_map->loadXml(text, &getLog());
}

bool HashtableImpl::ToXmlSb(StringBuilderImpl& builder) {
  LockGuard lock(this);
  LogContextGuard context(*this, "ToXmlSb");
  if (!ensureMap()) return false;
  MultiString xml;
  if (!m_map->toXml(xml, &getLog())) return false;
  // The XML is complete before the builder is locked, so a failed conversion leaves the builder's
  // text as it was.
  LockGuard builderLock(&builder);
  return builder.text().append(xml);
}

bool HashtableImpl::AddQueryParams(MultiString& query) {
  LockGuard lock(this);
  LogContextGuard context(*this, "AddQueryParams");
  LogSink& log = getLog();
  if (!ensureMap()) {
    log.logError("No hashmap exists.");
    return false;
  }
  CharBuilderArray pieces;
  pieces.ownsElements = 1;
  if (!query.getUtf8Sb().split(pieces, '&', true, true)) {
    log.logError("Failed to split query params.");
    return false;
  }
  for (std::int32_t i = 0; i < pieces.size(); ++i) {
    const CharBuilder* piece = pieces.sbAt(i);
    if (!piece) continue;
    CharBuilder key, value;
    // Only the first '=' separates: "a=b=c" gives key "a" and value "b=c". The search runs before
    // decoding, so an encoded "%3D" stays part of its key or value.
    const char* eq = static_cast<const char*>(std::memchr(piece->getString(), '=', piece->getSize()));
    if (eq) {
      key.appendN(piece->getString(), static_cast<std::uint32_t>(eq - piece->getString()));
      value.append(eq + 1);
      urlDecodeSb(key);
      urlDecodeSb(value);
      if (!m_map->putString(key.getString(), value.getString())) {
        log.logError("Failed to insert key with non-empty value");
        log.logDataSb("key", key);
        log.logDataSbMax("value", value, 120);
        // Pairs stored before the failing one stay in the table.
        return false;
      }
    } else {
      key.setSb(*piece);
      urlDecodeSb(key);
      // A piece without '=' still makes an entry: "a&b=" stores both a and b with empty values.
      if (!m_map->putString(key.getString(), "")) {
        log.logError("Failed to insert key with empty value");
        log.logDataSb("key", key);
        return false;
      }
    }
  }
  return true;
}

bool HashtableImpl::putString(const char* key, const char* value) {
  LockGuard lock(this);
  return key && ensureMap() && m_map->putString(key, value);
}

bool HashtableImpl::getString(const char* key, CharBuilder& out) {
  LockGuard lock(this);
  // Cleared ahead of the key test, so out is empty after a null key too.
  out.clear();
  return key && lookupText(key, out);
}
