// Verifies the chain of a certificate kept in a PFX file with its issuers,
// against a root the caller trusts.
//
//   cert_chain PFX PASSWORD ROOT-PEM
//
// Paths are Windows paths of the machine below $KEYSTONE_ROOT. Prints each
// certificate of the chain by its subject's common name, then whether the
// signatures hold and whether the chain ends at the trusted root.
#include <cstdio>
#include <memory>

#include "toolkit/api/vx_cert.h"
#include "toolkit/api/vx_cert_chain.h"
#include "toolkit/api/vx_trusted_roots.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: cert_chain PFX PASSWORD ROOT-PEM\n", stderr);
    return 2;
  }
  // Only the roots named here are trusted, none of the system's.
  VxTrustedRoots roots;
  roots.put_TrustSystemCaRoots(false);
  if (!roots.LoadCaCertsPem(argv[3]) || !roots.Activate()) {
    std::fprintf(stderr, "%s\n", roots.lastErrorText());
    return 1;
  }

  // The PFX's first certificate; its issuers come with it.
  VxCert cert;
  if (!cert.LoadPfxFile(argv[1], argv[2])) {
    std::fprintf(stderr, "%s\n", cert.lastErrorText());
    return 1;
  }
  std::unique_ptr<VxCertChain> chain(cert.GetCertChain());
  if (!chain) {
    std::fprintf(stderr, "%s\n", cert.lastErrorText());
    return 1;
  }
  for (int i = 0; i < chain->get_NumCerts(); ++i) {
    std::unique_ptr<VxCert> link(chain->GetCert(i));
    if (link) std::printf("%d %s\n", i, link->subjectCN());
  }
  const bool signatures = chain->VerifyCertSignatures();
  const bool trusted = cert.TrustedRoot();
  std::printf("signatures %s\n", signatures ? "hold" : "fail");
  std::printf("root %s\n", trusted ? "trusted" : "not trusted");
  roots.Deactivate();
  return signatures && trusted ? 0 : 1;
}
