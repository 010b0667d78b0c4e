#pragma once
// Which source file each stored name of the backup tree belongs to, kept
// across runs in the list "BkpDestOwner.lst" of the data folder. Sources
// whose destinations fall together (Q(1).doc and Q_1_.doc, a%b.txt and
// a_b.txt, Doc.txt and DOC.TXT, X.txt archived beside a copied X.txt.zip)
// then never write over each other's backup, whichever runs meet them.
//
// The list is UTF-8 text, one line per stored name: the name in upper case
// (the namespace ignores case), a tab, the source path as the walk lists
// it, a tab and the kind of the stored file ("C" a copy of the source, "Z"
// an archive that holds it); '%', tab, CR and LF are written as %25, %09,
// %0D and %0A. The restore reads it to tell archives from copies and to
// give each file its source's name.
#include <cstdint>
#include <string>
#include <unordered_map>

#include "platform/kernel32/win_types.h"

namespace app {

enum class StoredKind : char { Copy = 'C', Archive = 'Z', Unknown = '?' };

// One line of the list as the restore reads it.
struct StoredSource {
  std::u16string source;
  StoredKind kind = StoredKind::Unknown;
};

// `path` with ".<n>" put before the extension of its last name
// ("a\b.txt" and 2 give "a\b.2.txt"; a name without one gets it at the end).
std::u16string NumberedName(const std::u16string& path, int n);

class DestinationOwners {
 public:
  // The list at `listPath` by stored name in upper case (a missing list is
  // empty). The first line of a name holds, as for the claims.
  static std::unordered_map<std::u16string, StoredSource> Read(const std::u16string& listPath);

  DestinationOwners() = default;
  DestinationOwners(const DestinationOwners&) = delete;
  DestinationOwners& operator=(const DestinationOwners&) = delete;
  ~DestinationOwners() { Close(); }

  // Reads the list (a missing one is empty) and keeps it open for the
  // claims of this run.
  void Open(const std::u16string& listPath);
  void Close();
  bool IsOpen() const { return open_; }

  // The name `source` is stored under: `stored` when it is this source's,
  // or nobody's and nothing stands there; otherwise the first of ".2",
  // ".3", ... put before the extension that is. A new claim is added to the
  // list before anything is written under it.
  // `folderIsNew`: the stored name's folder was made by this run, so
  // nothing unclaimed can stand in it and the disk is not asked.
  std::u16string Claim(const std::u16string& stored, const std::u16string& source, bool folderIsNew = false,
                       StoredKind kind = StoredKind::Archive);
  bool IsOwner(const std::u16string& stored, const std::u16string& source) const;

 private:
  // True when `stored` may be `source`'s: its own, or free (then claimed).
  bool TryClaim(const std::u16string& stored, const std::u16string& source, bool folderIsNew, StoredKind kind);

  std::unordered_map<std::uint64_t, std::uint64_t> owners_;  // hashes of stored name, source
  HANDLE list_ = nullptr;
  bool open_ = false;
  bool appendFailed_ = false;
};

}  // namespace app
