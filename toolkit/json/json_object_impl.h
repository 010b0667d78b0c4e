#pragma once
// The JSON object class: a handle onto one object of a JSON document.
// Handles share documents; the document lives as long as any handle onto
// it (the document reference's count is the number of handles), and a
// handle whose object was destroyed finds nothing rather than freed memory.
// The class is public itself: its UpperCamelCase methods follow the
// toolkit's calling convention, the lowerCamelCase ones are internal and
// write to the caller's log.
#include <cstdint>

#include "toolkit/core/impl_base.h"
#include "toolkit/json/json_model.h"
#include "toolkit/json/json_path.h"

class ByteBuffer;
class CalendarTime;
class StringTable;
class CharBuilder;
class HashMap;
class MultiString;
class WeakRef;

class JsonRefBase {
 public:
  JsonRefBase() = default;
  JsonRefBase(const JsonRefBase&) = delete;
  JsonRefBase& operator=(const JsonRefBase&) = delete;
  virtual ~JsonRefBase() { release(); }

  // Drops the node reference, then the document reference; the last handle
  // deletes the document with all its nodes.
  void release();
  // The document with its reference's lock held, or null (nothing locked).
  JsonDocument* lockDoc();
  void unlockDoc();
  // Leaves the node reference's lock after a successful lockJson.
  void unlockJson();

 protected:
  // Attaches to doc's reference (one more count) and to a node reference
  // the caller hands over.
  void attach(WeakRef* docRef, WeakRef* nodeRef);
  WeakRef* docRef() const { return m_docRef; }
  WeakRef* nodeRef() const { return m_nodeRef; }
  void* lockNode();

  friend class JsonObjectImpl;
  friend class JsonArrayImpl;

 private:
  WeakRef* m_docRef = nullptr;
  WeakRef* m_nodeRef = nullptr;
};

class JsonArrayImpl;

class JsonObjectImpl : public ImplBase, public JsonRefBase {
 public:
  static JsonObjectImpl* create();
  ~JsonObjectImpl() override;

  // The node with the node reference's lock held, or null.
  JsonObjectNode* lockJson();
  bool ensureDoc();
  bool loadFromBytes(ByteBuffer& bytes, LogSink& log);
  bool emit(CharBuilder& out, LogSink& log);
  bool emitWithSubs(CharBuilder& out, const HashMap* map, bool omitEmpty, LogSink& log);
  bool emitBase64Url(CharBuilder& out, LogSink& log);
  int size();

  // Handles onto member i's object or array (below 0: the last member);
  // null when it holds none.
  JsonObjectImpl* objectAt(int index, LogSink& log);
  JsonArrayImpl* arrayAt(int index, LogSink& log);
  bool deleteAt(int index, LogSink& log);
  // Appends copies of every member of source (equal names end up twice);
  // a source that is this object or holds it is refused.
  bool appendMembersOf(JsonObjectImpl& source, LogSink& log);

  // Internal path and index operations: no prefix unless said, the
  // caller's log.
  bool updateValue(const char* path, const char* text, bool autoCreate, bool quoted, LogSink& log);
  // Under the object lock, with the prefix, creating what is missing.
  bool updateString(const char* path, const char* value, LogSink& log);
  bool updateInt(const char* path, std::int32_t value, LogSink& log);
  bool updateBool(const char* path, bool value, LogSink& log);
  bool stringOf(const char* path, CharBuilder& out, LogSink& log);
  bool stringAtPath(const char* path, CharBuilder& out, LogSink& log);
  bool hasMember(const char* path, LogSink& log);
  std::int32_t intOf(const char* path, LogSink& log);
  bool boolOf(const char* path, LogSink& log);
  JsonObjectImpl* objectOf(const char* path, LogSink& log);
  std::int32_t sizeOfArray(const char* path, LogSink& log);
  // The array value at the path (the node lock is left before it returns).
  JsonValue* navigateToArray(const char* path, LogSink& log);
  bool addMemberAt(int index, const char* name, const char* text, bool quoted, LogSink& log);
  bool setValueAt(int index, const char* text, bool quoted, LogSink& log);
  bool stringAt(int index, CharBuilder& out, LogSink& log);
  bool renameAt(int index, const char* name, LogSink& log);
  bool moveMember(int from, int to, LogSink& log);
  int indexOf(const char* name, LogSink& log);
  bool addObjectAt(int index, const char* name, LogSink& log);
  bool addArrayAt(int index, const char* name, LogSink& log);
  JsonObjectImpl* appendObject(const char* name, LogSink& log);
  JsonArrayImpl* appendArray(const char* name, LogSink& log);
  bool appendStringUtf8(const char* name, const char* value);
  bool appendIntUtf8(const char* name, std::int32_t value);
  bool appendBoolUtf8(const char* name, bool value);
  bool appendNumberUtf8(const char* name, const char* number);
  bool appendNullUtf8(const char* name);
  JsonObjectImpl* appendObjectUtf8(const char* name);
  JsonArrayImpl* appendArrayUtf8(const char* name);
  // The text the relative path reaches in record; false for nothing or an
  // object.
  bool recordValue(JsonObjectNode& record, const char* path, CharBuilder& out, LogSink& log);
  bool firebasePut(const char* path, const char* data, int dataType, LogSink& log);
  bool firebasePatch(const char* path, const char* data, int dataType, LogSink& log);

  // Public getters by path (with the prefix).
  bool StringOf(MultiString& path, MultiString& out);
  bool StringOfSb(MultiString& path, MultiString& builder);
  std::int32_t IntOf(MultiString& path);
  bool BoolOf(MultiString& path);
  bool IsNullOf(MultiString& path);
  bool DtOf(MultiString& path, bool local, CalendarTime& out);
  bool DateOf(MultiString& path, CalendarTime& out);
  bool BytesOf(MultiString& path, MultiString& encoding, ByteBuffer& out);
  bool HasMember(MultiString& path);
  std::int32_t JsonTypeOf(MultiString& path);
  JsonObjectImpl* ObjectOf(MultiString& path);
  JsonArrayImpl* ArrayOf(MultiString& path);
  std::int32_t SizeOfArray(MultiString& path);

  // Public setters by path (with the prefix, creating what is missing).
  bool UpdateString(MultiString& path, MultiString& text);
  bool SetStringOf(MultiString& path, MultiString& text);
  bool UpdateNumber(MultiString& path, MultiString& number);
  bool SetNumberOf(MultiString& path, MultiString& number);
  bool UpdateInt(MultiString& path, std::int32_t value);
  bool SetIntOf(MultiString& path, std::int32_t value);
  bool UpdateBool(MultiString& path, bool value);
  bool SetBoolOf(MultiString& path, bool value);
  bool UpdateNull(MultiString& path);
  bool SetNullOf(MultiString& path);
  bool UpdateSb(MultiString& path, MultiString& builder);
  bool UpdateBd(MultiString& path, MultiString& encoding, const ByteBuffer& bytes);
  bool UpdateNewObject(MultiString& path);
  bool UpdateNewArray(MultiString& path);

  // Public operations by member index.
  std::int32_t TypeAt(std::int32_t index);
  bool NameAt(std::int32_t index, MultiString& out);
  bool StringAt(std::int32_t index, MultiString& out);
  std::int32_t IntAt(std::int32_t index);
  bool BoolAt(std::int32_t index);
  bool IsNullAt(std::int32_t index);
  JsonObjectImpl* ObjectAt(std::int32_t index);
  JsonArrayImpl* ArrayAt(std::int32_t index);
  std::int32_t IndexOf(MultiString& name);
  bool SetStringAt(std::int32_t index, MultiString& text);
  bool SetNumberAt(std::int32_t index, MultiString& number);
  bool SetIntAt(std::int32_t index, std::int32_t value);
  bool SetBoolAt(std::int32_t index, bool value);
  bool SetNullAt(std::int32_t index);
  bool AddStringAt(std::int32_t index, MultiString& name, MultiString& text);
  bool AddNumberAt(std::int32_t index, MultiString& name, MultiString& number);
  bool AddIntAt(std::int32_t index, MultiString& name, std::int32_t value);
  bool AddBoolAt(std::int32_t index, MultiString& name, bool value);
  bool AddNullAt(std::int32_t index, MultiString& name);
  bool AddObjectAt(std::int32_t index, MultiString& name);
  bool AddArrayAt(std::int32_t index, MultiString& name);
  bool AppendString(MultiString& name, MultiString& text);
  bool AppendInt(MultiString& name, std::int32_t value);
  bool AppendBool(MultiString& name, bool value);
  JsonObjectImpl* AppendObject(MultiString& name);
  JsonArrayImpl* AppendArray(MultiString& name);
  bool AppendArray(MultiString& name, StringTable& strings);
  bool AppendObjectCopy(MultiString& name, JsonObjectImpl& source);
  bool AppendArrayCopy(MultiString& name, JsonArrayImpl& source);
  bool AddObjectCopyAt(std::int32_t index, MultiString& name, JsonObjectImpl& source);
  bool AddArrayCopyAt(std::int32_t index, MultiString& name, JsonArrayImpl& source);
  bool Rename(MultiString& oldName, MultiString& newName);
  bool RenameAt(std::int32_t index, MultiString& name);
  bool Delete(MultiString& name);
  bool DeleteAt(std::int32_t index);
  bool MoveMember(std::int32_t from, std::int32_t to);
  bool Swap(std::int32_t i, std::int32_t j);
  JsonObjectImpl* GetDocRoot();

  // Records, templates and the streamed-database events.
  JsonObjectImpl* FindRecord(MultiString& arrayPath, MultiString& relativePath, MultiString& pattern,
                             bool caseSensitive);
  bool FindRecordString(MultiString& arrayPath, MultiString& relativePath, MultiString& pattern, bool caseSensitive,
                        MultiString& returnPath, MultiString& out);
  JsonObjectImpl* FindObjectWithMember(MultiString& name);
  bool Predefine(MultiString& name);
  bool LoadPredefined(MultiString& name);
  bool FirebaseApplyEvent(MultiString& name, MultiString& data);
  bool FirebasePut(MultiString& path, MultiString& data);
  bool FirebasePatch(MultiString& path, MultiString& data);

  // Properties.
  std::int32_t getI() const { return m_i; }
  std::int32_t getJ() const { return m_j; }
  std::int32_t getK() const { return m_k; }
  void setI(std::int32_t v) { m_i = v; }
  void setJ(std::int32_t v) { m_j = v; }
  void setK(std::int32_t v) { m_k = v; }
  bool getEmitCompact() const { return m_emitCompact; }
  bool getEmitCrLf() const { return m_emitCrLf; }
  void setEmitCompact(bool on) { m_emitCompact = on; }
  void setEmitCrLf(bool on) { m_emitCrLf = on; }
  void getDelimiterChar(MultiString& out);
  void setDelimiterChar(MultiString& text);
  char delimiterChar() const { return m_delimiter; }
  void getPathPrefix(MultiString& out);
  void setPathPrefix(MultiString& text);
  void setPathPrefix(const char* utf8);

  // Public load and emit methods.
  bool Load(MultiString& text);
  bool LoadSb(MultiString& text);
  bool LoadBd(const ByteBuffer& bytes);
  bool LoadFile(MultiString& path);
  void Clear();
  bool Emit(MultiString& out);
  bool EmitSb(MultiString& builder);
  bool EmitBd(ByteBuffer& bytes);
  bool WriteFile(MultiString& path);
  bool EmitWithSubs(const HashMap& map, bool omitEmpty, MultiString& out);
  JsonObjectImpl* Clone();

 private:
  JsonObjectImpl() = default;
  // A handle onto a node of this document, by the node's own weak
  // reference (the caller's count is taken over).
  JsonObjectImpl* handleOnto(WeakRef* nodeRef);
  JsonArrayImpl* arrayHandleOnto(WeakRef* arrayRef);
  // The prefix (when set) and the path.
  CharBuilder prefixed(const char* path) const;
  JsonPathArgs pathArgs() const;
  // The path resolved in the locked node; false (nothing run) when the
  // node is gone.
  template <class F>
  bool withPath(const char* path, const JsonPathArgs& args, LogSink& log, F&& use);
  template <class Use>
  bool resolveCreating(MultiString& path, JsonCreateKind kind, LogSink& log, Use&& use);
  bool copyInto(int index, const char* name, JsonObjectImpl* object, JsonArrayImpl* array, LogSink& log);
  bool emitWith(CharBuilder& out, JsonEmitOptions& options, LogSink& log);

  std::int32_t m_i = 0;
  std::int32_t m_j = 0;
  std::int32_t m_k = 0;
  char m_delimiter = '.';
  bool m_emitCompact = true;
  bool m_emitCrLf = true;
  CharBuilder* m_pathPrefix = nullptr;
};

// A handle onto an array of a JSON document.
class JsonArrayImpl : public ImplBase, public JsonRefBase {
 public:
  static JsonArrayImpl* create();
  ~JsonArrayImpl() override = default;

  // The array with the node reference's lock held, or null.
  JsonArrayItems* lockJson();
  // Inserts a string item (escaped) at index; -1 (or past the end) appends.
  bool AddStringAt(std::int32_t index, MultiString& text);
  // Appends copies of all of source's items.
  bool copyFrom(JsonArrayImpl& source, LogSink& log);
  int size();
  bool emit(CharBuilder& out, LogSink& log);

  bool getEmitCompact() const { return m_emitCompact; }
  bool getEmitCrLf() const { return m_emitCrLf; }
  void setEmitCompact(bool on) { m_emitCompact = on; }
  void setEmitCrLf(bool on) { m_emitCrLf = on; }

 private:
  friend class JsonObjectImpl;
  JsonArrayImpl() = default;
  bool m_emitCompact = true;
  bool m_emitCrLf = true;
};
