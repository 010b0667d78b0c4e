#pragma once
// PKITS paths (NIST's "PKITS Certification Path Validation", section 4)
// with the verdict the document gives: 4.1 signatures, 4.2 validity
// periods, 4.3 name chaining and 4.6 basic constraints. Each path is leaf
// first, its CAs after it; the trust anchor TrustAnchorRootCertificate
// comes last and is the one trusted root.
//
// None of these verdicts depends on revocation or policies: every test of
// these sections uses the default settings, and the CRLs each names all
// list nothing its path holds (revocation is not checked here).
#include <vector>

struct PkitsPath {
  const char* test;
  std::vector<const char*> path;
  bool valid;
};

inline std::vector<PkitsPath> pkitsPaths() {
  return {
      {"4.1.1", {"ValidCertificatePathTest1EE", "GoodCACert"}, true},
      {"4.1.2", {"InvalidCASignatureTest2EE", "BadSignedCACert"}, false},
      {"4.1.3", {"InvalidEESignatureTest3EE", "GoodCACert"}, false},
      {"4.1.4", {"ValidDSASignaturesTest4EE", "DSACACert"}, true},
      {"4.1.5", {"ValidDSAParameterInheritanceTest5EE", "DSAParametersInheritedCACert", "DSACACert"}, true},
      {"4.1.6", {"InvalidDSASignatureTest6EE", "DSACACert"}, false},
      {"4.2.1", {"InvalidCAnotBeforeDateTest1EE", "BadnotBeforeDateCACert"}, false},
      {"4.2.2", {"InvalidEEnotBeforeDateTest2EE", "GoodCACert"}, false},
      {"4.2.3", {"Validpre2000UTCnotBeforeDateTest3EE", "GoodCACert"}, true},
      {"4.2.4", {"ValidGeneralizedTimenotBeforeDateTest4EE", "GoodCACert"}, true},
      {"4.2.5", {"InvalidCAnotAfterDateTest5EE", "BadnotAfterDateCACert"}, false},
      {"4.2.6", {"InvalidEEnotAfterDateTest6EE", "GoodCACert"}, false},
      {"4.2.7", {"Invalidpre2000UTCEEnotAfterDateTest7EE", "GoodCACert"}, false},
      {"4.2.8", {"ValidGeneralizedTimenotAfterDateTest8EE", "GoodCACert"}, true},
      {"4.3.1", {"InvalidNameChainingTest1EE", "GoodCACert"}, false},
      {"4.3.2", {"InvalidNameChainingOrderTest2EE", "NameOrderingCACert"}, false},
      {"4.3.3", {"ValidNameChainingWhitespaceTest3EE", "GoodCACert"}, true},
      {"4.3.4", {"ValidNameChainingWhitespaceTest4EE", "GoodCACert"}, true},
      {"4.3.5", {"ValidNameChainingCapitalizationTest5EE", "GoodCACert"}, true},
      {"4.3.6", {"ValidNameUIDsTest6EE", "UIDCACert"}, true},
      {"4.3.7", {"ValidRFC3280MandatoryAttributeTypesTest7EE", "RFC3280MandatoryAttributeTypesCACert"}, true},
      {"4.3.8", {"ValidRFC3280OptionalAttributeTypesTest8EE", "RFC3280OptionalAttributeTypesCACert"}, true},
      {"4.3.9", {"ValidUTF8StringEncodedNamesTest9EE", "UTF8StringEncodedNamesCACert"}, true},
      {"4.3.10",
       {"ValidRolloverfromPrintableStringtoUTF8StringTest10EE", "RolloverfromPrintableStringtoUTF8StringCACert"},
       true},
      {"4.3.11", {"ValidUTF8StringCaseInsensitiveMatchTest11EE", "UTF8StringCaseInsensitiveMatchCACert"}, true},
      {"4.6.1", {"InvalidMissingbasicConstraintsTest1EE", "MissingbasicConstraintsCACert"}, false},
      {"4.6.2", {"InvalidcAFalseTest2EE", "basicConstraintsCriticalcAFalseCACert"}, false},
      {"4.6.3", {"InvalidcAFalseTest3EE", "basicConstraintsNotCriticalcAFalseCACert"}, false},
      {"4.6.4", {"ValidbasicConstraintsNotCriticalTest4EE", "basicConstraintsNotCriticalCACert"}, true},
      {"4.6.5", {"InvalidpathLenConstraintTest5EE", "pathLenConstraint0subCACert", "pathLenConstraint0CACert"}, false},
      {"4.6.6", {"InvalidpathLenConstraintTest6EE", "pathLenConstraint0subCACert", "pathLenConstraint0CACert"}, false},
      {"4.6.7", {"ValidpathLenConstraintTest7EE", "pathLenConstraint0CACert"}, true},
      {"4.6.8", {"ValidpathLenConstraintTest8EE", "pathLenConstraint0CACert"}, true},
      {"4.6.9",
       {"InvalidpathLenConstraintTest9EE", "pathLenConstraint6subsubCA00Cert", "pathLenConstraint6subCA0Cert",
        "pathLenConstraint6CACert"},
       false},
      {"4.6.10",
       {"InvalidpathLenConstraintTest10EE", "pathLenConstraint6subsubCA00Cert", "pathLenConstraint6subCA0Cert",
        "pathLenConstraint6CACert"},
       false},
      {"4.6.11",
       {"InvalidpathLenConstraintTest11EE", "pathLenConstraint6subsubsubCA11XCert", "pathLenConstraint6subsubCA11Cert",
        "pathLenConstraint6subCA1Cert", "pathLenConstraint6CACert"},
       false},
      {"4.6.12",
       {"InvalidpathLenConstraintTest12EE", "pathLenConstraint6subsubsubCA11XCert", "pathLenConstraint6subsubCA11Cert",
        "pathLenConstraint6subCA1Cert", "pathLenConstraint6CACert"},
       false},
      {"4.6.13",
       {"ValidpathLenConstraintTest13EE", "pathLenConstraint6subsubsubCA41XCert", "pathLenConstraint6subsubCA41Cert",
        "pathLenConstraint6subCA4Cert", "pathLenConstraint6CACert"},
       true},
      {"4.6.14",
       {"ValidpathLenConstraintTest14EE", "pathLenConstraint6subsubsubCA41XCert", "pathLenConstraint6subsubCA41Cert",
        "pathLenConstraint6subCA4Cert", "pathLenConstraint6CACert"},
       true},
      {"4.6.15",
       {"ValidSelfIssuedpathLenConstraintTest15EE", "pathLenConstraint0SelfIssuedCACert", "pathLenConstraint0CACert"},
       true},
      {"4.6.16",
       {"InvalidSelfIssuedpathLenConstraintTest16EE", "pathLenConstraint0subCA2Cert",
        "pathLenConstraint0SelfIssuedCACert", "pathLenConstraint0CACert"},
       false},
      {"4.6.17",
       {"ValidSelfIssuedpathLenConstraintTest17EE", "pathLenConstraint1SelfIssuedsubCACert",
        "pathLenConstraint1subCACert", "pathLenConstraint1SelfIssuedCACert", "pathLenConstraint1CACert"},
       true},
  };
}
