#pragma once
// VxPem: the public PEM class, a thin handle on one PemImpl. Methods that
// hand out or take certificate, key, chain or PFX objects wait
// for those public classes; the implementation object has them.
#include <cstdint>

#include "toolkit/api/wrapper_base.h"

class VxByteData;
class VxJavaKeyStore;
class PemImpl;

class VxPem : public CallbackWrapperBase {
 public:
  VxPem();
  // No implementation object: nothing is copied.
  VxPem(const VxPem&);
  VxPem& operator=(const VxPem&) { return *this; }
  ~VxPem() override;

  // Null when memory runs out.
  static VxPem* createNew();
  void Dispose();

  VxBaseProgress* get_EventCallback() const { return get_CallbackObject(); }
  void put_EventCallback(VxBaseProgress* callback) { put_CallbackObject(callback); }
  int get_HeartbeatMs();
  void put_HeartbeatMs(int ms);

  bool get_AppendOnLoad();
  void put_AppendOnLoad(bool on);
  void get_PrivateKeyOutputFormat(VxString& out);
  const char* privateKeyOutputFormat();
  void put_PrivateKeyOutputFormat(const char* value);
  void get_PublicKeyOutputFormat(VxString& out);
  const char* publicKeyOutputFormat();
  void put_PublicKeyOutputFormat(const char* value);
  int get_NumPrivateKeys();
  int get_NumPublicKeys();
  int get_NumCerts();
  int get_NumCsrs();
  int get_NumCrls();

  bool LoadPem(const char* text, const char* password);
  bool LoadPemFile(const char* path, const char* password);
  bool LoadP7b(VxByteData* der);
  bool LoadP7bFile(const char* path);
  bool Clear();
  bool AddItem(const char* itemType, const char* encoding, const char* itemData);
  bool RemoveCert(int index);
  bool RemovePrivateKey(int index);
  bool ToPem(VxString& out);
  const char* toPem();
  bool ToPemEx(bool extendedAttrs, bool noKeys, bool noCerts, bool noCaCerts, const char* encryptAlg,
               const char* password, VxString& out);
  const char* toPemEx(bool extendedAttrs, bool noKeys, bool noCerts, bool noCaCerts, const char* encryptAlg,
                      const char* password);
  // A new key store with the keys and their chains (or the certificates as
  // trusted entries), or null.
  VxJavaKeyStore* ToJks(const char* alias, const char* password);
  bool GetEncodedItem(const char* itemType, const char* itemSubType, const char* encoding, int index,
                      VxString& out);
  const char* getEncodedItem(const char* itemType, const char* itemSubType, const char* encoding, int index);
};
