#pragma once
// VxSecureString: the public secret text, over SecureStringImpl. 8-bit text
// follows the object's utf-8 flag; texts that leave the object go into
// VxString outputs marked secure.
#include "toolkit/api/wrapper_base.h"

class VxStringBuilder;

class VxSecureString : public WrapperBase {
 public:
  VxSecureString();
  ~VxSecureString() override;
  static VxSecureString* createNew();

  bool LoadFile(const char* path, const char* charset);
  bool Append(const char* text);
  bool AppendSb(VxStringBuilder* builder);
  bool AppendSecure(VxSecureString* other);
  // The plain text, in an output marked secure.
  bool Access(VxString& out);
  bool SecStrEquals(VxSecureString* other);
  bool HashVal(const char* encoding, VxString& out);
  const char* hashVal(const char* encoding);
  bool VerifyHash(const char* hashText, const char* encoding);
  void get_MaintainHash(VxString& out);
  const char* maintainHash();
  void put_MaintainHash(const char* name);
  bool get_ReadOnly();
  void put_ReadOnly(bool on);
};
