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

class ByteBuffer;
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
  // Appends copies of every member of source (equal names end up twice).
  bool appendMembersOf(JsonObjectImpl& source, LogSink& log);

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
