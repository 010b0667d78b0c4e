// The signed attributes of a SignerInfo from the SigningAttributes JSON
// and the CAdES options, and the unsigned signature-timestamp attribute.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/json/json_object_impl.h"
#include "toolkit/asn1/asn1_string_text.h"
#include "toolkit/pki/asn1_tree.h"
#include "toolkit/pki/certificate.h"
#include "toolkit/pki/cms_options.h"
#include "toolkit/pki/pkcs7_create.h"

namespace {

// Builds the two attribute sets of a SignerInfo. createAuthenticatedAttributes runs before signing
// and turns the JSON, the options and the content digest into the signed SET.
// createUnauthenticatedAttributes needs the finished signature: it has getTimestampToken obtain a
// token over it and wraps that as an attribute. The network work goes through this shared client
// pointer, which setTimestampClient must have set before a timestamp is requested.
std::atomic<TimestampClient*> g_client{nullptr};

// These are the ASN.1 universal tag numbers of the three string types.
constexpr std::uint32_t kUtf8String = 12;
constexpr std::uint32_t kPrintableString = 19;
constexpr std::uint32_t kIa5String = 22;

// The SigningAttributes JSON parsed; null only when the object cannot be
// made (text that does not parse leaves it empty).
JsonObjectImpl* parseAttrs(CmsOptions& options) {
  JsonObjectImpl* json = JsonObjectImpl::create();
  if (!json) return nullptr;
  // The text is kept in secure buffers because it can contain the password for the timestamp
  // server.
  SecureMultiString text;
  options.getSigningAttributes(text);
  ByteBuffer bytes;
  bytes.setSecure(true);
  bytes.append(text.getUtf8(), text.getUtf8Size());
  NullLog quiet;
  json->loadFromBytes(bytes, quiet);
  bytes.secureClear();
  return json;
}

// Clears out first, so a path that is not found cannot leave an earlier value behind.
bool textAt(JsonObjectImpl& json, const char* path, CharBuilder& out) {
  NullLog quiet;
  out.clear();
  return json.stringOf(path, out, quiet);
}

// Accepts "1" or lower-case "true" and nothing else. isTrueText differs: "TRUE" counts there but
// not here, while "1" counts here but not there.
bool isOn(JsonObjectImpl& json, const char* name) {
  CharBuilder v;
  return textAt(json, name, v) && (std::strcmp(v.getString(), "1") == 0 || std::strcmp(v.getString(), "true") == 0);
}

// Used for the timestampToken switches, which take "true" in any letter case.
bool isTrueText(JsonObjectImpl& json, const char* name) {
  CharBuilder v;
  return textAt(json, name, v) && strcasecmp(v.getString(), "true") == 0;
}

// An absent value and one of blanks alone both give an empty string, so callers need a single
// test.
std::string trimmed(JsonObjectImpl& json, const char* path) {
  CharBuilder v;
  if (!textAt(json, path, v)) return {};
  std::string s = v.getString();
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  // For two blanks, "ab" and one blank, b is 2 and the last index is 3, so 3 - 2 + 1 = 2
  // characters are kept.
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Wraps one value as an Attribute: the OID and a SET, which CMS requires even for a single value.
// The value node is handed over to the result.
Asn1Node* attribute(const char* oid, Asn1Node* value) {
  return asnSequence({Asn1Node::newOid(oid), asnWith(Asn1Node::newSet(), {value})});
}

// Gives an AlgorithmIdentifier with the OID alone and no parameters, or null for a hash that has
// no OID.
Asn1Node* hashAlgSeq(int hashId) {
  CharBuilder oid;
  if (!hashAlgToOid(hashId, oid)) return nullptr;
  return asnSequence({Asn1Node::newOid(oid.getString())});
}

// Lays out the signature policy: its OID, the hash algorithm with the hash, and the qualifiers.
// The hash is written as given; the policy document itself is not fetched or hashed here.
Asn1Node* policyAttr(const std::string& id, int hashId, const ByteBuffer& hash, const std::string& uri) {
  CharBuilder ia5;
  toIa5Text(uri.c_str(), ia5);
  // The inner sequence is one qualifier, its OID and the URI; the outer one is the list that holds
  // it.
  Asn1Node* qualifier = asnSequence({asnSequence(
      {Asn1Node::newOid("1.2.840.113549.1.9.16.5.1"), Asn1Node::newString(kIa5String, ia5.getString())})});
  Asn1Node* value = asnSequence({Asn1Node::newOid(id.c_str()),
                                 asnSequence({hashAlgSeq(hashId), Asn1Node::newOctetString(hash.getData(), hash.getSize())}),
                                 qualifier});
  return attribute("1.2.840.113549.1.9.16.2.15", value);
}

Asn1Node* makePolicyAttrFromJson(JsonObjectImpl& json, LogSink& log) {
  log.logInfo("CAdES-EPES enabled -- adding Signature Policy Identifier authenticated attribute (new method)...");
  const std::string id = trimmed(json, "policyId.id"), hash = trimmed(json, "policyId.hash"),
                    uri = trimmed(json, "policyId.uri"), alg = trimmed(json, "policyId.hashAlg");
  // All four members are needed. With one absent the caller gets null and leaves the attribute
  // out.
  if (id.empty() || hash.empty() || uri.empty() || alg.empty()) return nullptr;
  int hashId = Hasher::idFromName(alg.c_str());
  // A hash outside these four is declared as SHA-1.
  if (hashId != HashId::kSha256 && hashId != HashId::kSha384 && hashId != HashId::kSha512 && hashId != HashId::kMd5)
    hashId = HashId::kSha1;
  ByteBuffer bytes;
  bytes.appendEncoded(hash.c_str(), "base64");
  return policyAttr(id, hashId, bytes, uri);
}

Asn1Node* makePolicyAttrFromOptions(CmsOptions& options, LogSink& log) {
  log.logInfo("CAdES-EPES enabled -- adding Signature Policy Identifier authenticated attribute (legacy method)...");
  MultiString oid, hash, uri;
  options.getPolicyOid(oid);
  options.getPolicyHash(hash);
  options.getPolicyUri(uri);
  ByteBuffer bytes;
  bytes.appendEncoded(hash.getUtf8(), "base64");
  const std::uint32_t n = bytes.getSize();
  // These options carry no algorithm name, so it is derived from the length of the decoded hash. A
  // base64 text of 44 characters ending in one "=" decodes to 32 bytes and is taken as SHA-256; 20
  // bytes, like any length not listed, mean SHA-1.
  const int hashId = n == 32   ? HashId::kSha256
                     : n == 48 ? HashId::kSha384
                     : n == 64 ? HashId::kSha512
                     : n == 16 ? HashId::kMd5
                               : HashId::kSha1;
  return policyAttr(oid.getUtf8(), hashId, bytes, uri.getUtf8());
}

// Both the description and the content type OID must be present, otherwise there is no attribute.
Asn1Node* makeContentHintAttr(JsonObjectImpl& json) {
  const std::string text = trimmed(json, "contentHint.text"), oid = trimmed(json, "contentHint.oid");
  if (text.empty() || oid.empty()) return nullptr;
  return attribute("1.2.840.113549.1.9.16.2.4",
                   asnSequence({Asn1Node::newString(kUtf8String, text.c_str()), Asn1Node::newOid(oid.c_str())}));
}

// S/MIME capabilities are listed in order of preference, so the order matters: AES-128, triple
// DES, RC2 with 128 and 64 bits, DES, RC2 with 40 bits. RC2 needs its key size as a parameter
// because one OID serves all sizes.
Asn1Node* smimeCapabilities() {
  auto cap = [](const char* oid) { return asnSequence({Asn1Node::newOid(oid)}); };
  auto rc2 = [](std::int32_t bits) { return asnSequence({Asn1Node::newOid("1.2.840.113549.3.2"), Asn1Node::newInteger(bits)}); };
  return attribute("1.2.840.113549.1.9.15",
                   asnSequence({cap("2.16.840.1.101.3.4.1.2"), cap("1.2.840.113549.3.7"), rc2(128), rc2(64),
                                cap("1.3.14.3.2.7"), rc2(40)}));
}

// The TSTInfo of a TimeStampToken (ContentInfo of a SignedData).
Asn1Node* tstInfoOf(Asn1Node& token, LogSink& log) {
  // Steps from the ContentInfo through its [0] to the SignedData, then to child 2, the
  // encapsulated content, after version and digest algorithms. Its [0] holds an OCTET STRING whose
  // bytes are the DER of the TSTInfo, so they need a decode of their own. Each step is checked, as
  // the token comes from a server.
  Asn1Node* sd = token.getChild(1) ? token.getChild(1)->getChild(0) : nullptr;
  Asn1Node* encap = sd ? sd->getChild(2) : nullptr;
  Asn1Node* wrapped = encap ? encap->getChild(1) : nullptr;
  Asn1Node* octets = wrapped ? wrapped->getChild(0) : nullptr;
  ByteBuffer der;
  if (!octets || !octets->getContentBytes(der)) return nullptr;
  std::uint32_t used = 0;
  return DecodeToAsn(der.getData(), der.getSize(), used, log);
}

// The nonce INTEGER of a TimeStampReq or TSTInfo: the first INTEGER after
// the child at index `from`.
bool nonceOf(Asn1Node& seq, std::int32_t from, ByteBuffer& out) {
  for (std::int32_t i = from; i < seq.numChildren(); ++i) {
    Asn1Node* c = seq.getChild(i);
    // The class test passes over context-tagged fields, and optional fields of other types are
    // skipped, so the nonce is found whether or not they are there.
    if (c && c->tagClass() == 0 && c->isInteger()) return c->getContentBytes(out);
  }
  return false;
}

}  // namespace

// Checks that a token answers this very request: same hash algorithm, same hash and, if a nonce
// was sent, the same nonce. It compares fields and verifies no signature; getTimestampToken calls
// verifyTimestampReply before it.
bool timestampTokenMatches(const ByteBuffer& token, const ByteBuffer& request, int hashId, const ByteBuffer& imprint,
                  bool addNonce, LogSink& log) {
  std::uint32_t used = 0;
  AsnHold tokenAsn(DecodeToAsn(token.getData(), token.getSize(), used, log));
  if (!tokenAsn) return false;
  AsnHold tst(tstInfoOf(*tokenAsn.get(), log));
  // Child 2 of the TSTInfo, after version and policy, is the message imprint: an algorithm
  // sequence followed by the hash.
  Asn1Node* mi = tst ? tst->getChild(2) : nullptr;
  CharBuilder oid, wanted;
  ByteBuffer got;
  Asn1Node* algOid = mi && mi->getChild(0) ? mi->getChild(0)->getChild(0) : nullptr;
  if (!algOid || !algOid->getOidString(oid)) return false;
  if (!hashAlgToOid(hashId, wanted) || std::strcmp(oid.getString(), wanted.getString()) != 0) return false;
  if (!mi->getChild(1) || !mi->getChild(1)->getContentBytes(got)) return false;
  // Sizes are compared first, so memcmp does not read past the shorter buffer.
  if (got.getSize() != imprint.getSize() || std::memcmp(got.getData(), imprint.getData(), got.getSize()) != 0)
    return false;
  if (!addNonce) return true;
  AsnHold req(DecodeToAsn(request.getData(), request.getSize(), used, log));
  ByteBuffer sent, echoed;
  // The start index keeps other INTEGERs from being taken for the nonce. In the request, 2 skips
  // the version and the imprint; in the TSTInfo, 5 skips the version at 0 and the serial number at
  // 3.
  if (!req || !nonceOf(*req.get(), 2, sent) || !nonceOf(*tst.get(), 5, echoed)) return false;
  return sent.getSize() == echoed.getSize() && std::memcmp(sent.getData(), echoed.getData(), sent.getSize()) == 0;
}

// Stores the pointer without taking ownership, so the client must stay alive while it is
// installed. Null removes it, and timestamp requests then fail with a logged error.
void setTimestampClient(TimestampClient* client) { g_client.store(client); }

// Builds the IssuerSerial of the signing certificate attributes. The issuer name is put together
// from up to five parts in the order of this table, and a part the certificate lacks is logged and
// left out. The caller owns the result; null means a name part or the serial number could not be
// built.
Asn1Node* makeEssIssuerSerial(Certificate& cert, LogSink& log) {
  static const struct {
    const char* part;
    const char* oid;
    std::uint32_t type;
    const char* missing;
  } kParts[] = {{"C", "2.5.4.6", kPrintableString, "No IssuerC"},
                {"O", "2.5.4.10", kUtf8String, "No IssuerO"},
                {"OU", "2.5.4.11", kUtf8String, "No IssuerOU"},
                {nullptr, "2.5.4.5", kPrintableString, "No SerialNumber"},
                {"CN", "2.5.4.3", kUtf8String, "No IssuerCN"}};
  Asn1Node* name = Asn1Node::newSequence();
  if (!name) return nullptr;
  for (const auto& p : kParts) {
    MultiString value;
    // A null part marks the serialNumber attribute of the issuer's name, which has its own getter.
    // It is not the certificate's serial number, which is added further down.
    const bool has = p.part ? cert.getIssuerPart(p.part, value, log) : cert.getIssuerSerialNumberAttr(value, log);
    if (!has || value.getUtf8Sb().getSize() == 0) {
      log.logInfo(p.missing);
      continue;
    }
    Asn1Node* rdn = asnWith(Asn1Node::newSet(),
                            {asnSequence({Asn1Node::newOid(p.oid), Asn1Node::newString(p.type, value.getUtf8())})});
    if (!rdn || !name->appendChild(rdn)) {
      name->decRef();
      return nullptr;
    }
  }
  MultiString serial;
  ByteBuffer bytes;
  if (!cert.getSerialNumber(serial, log) || !bytes.appendEncoded(serial.getUtf8(), "hex") || bytes.getSize() == 0) {
    name->decRef();
    return nullptr;
  }
  // The name goes in as a [4], the directory name choice of GeneralName, inside a list of one. The
  // serial is given as unsigned bytes, since an INTEGER starting with 9A would otherwise read as
  // negative.
  return asnSequence({asnSequence({asnWith(Asn1Node::newContextConstructed(4), {name})}),
                      Asn1Node::newUnsignedInteger(bytes.getData(), bytes.getSize())});
}

namespace {
// Shared by both versions of the attribute: the hash of the whole certificate with its issuer and
// serial, in a list of one. No hash algorithm is written. For V2 that means SHA-256, the default,
// so another hashId there would need the field added.
Asn1Node* essCertAttr(Certificate& cert, int hashId, const char* attrOid, LogSink& log) {
  ByteBuffer der, hash;
  if (!cert.appendDer(der) || !Hasher::hashBytes(der.getData(), der.getSize(), hashId, hash)) return nullptr;
  Asn1Node* certId = asnSequence({Asn1Node::newOctetString(hash.getData(), hash.getSize()), makeEssIssuerSerial(cert, log)});
  return attribute(attrOid, asnSequence({asnSequence({certId})}));
}
}  // namespace

// This older attribute has no field to name a hash and is defined for SHA-1, so the hash is fixed.
Asn1Node* makeSigningCertificateAttr(Certificate& cert, LogSink& log) {
  log.logInfo("CAdES enabled -- adding SigningCertificate authenticated attribute...");
  return essCertAttr(cert, HashId::kSha1, "1.2.840.113549.1.9.16.2.12", log);
}

Asn1Node* signingCertificateV2(Certificate& cert, LogSink& log) {
  LogContextGuard context(&log, "signingCertificateV2");
  log.logInfo("adding SigningCertificateV2 authenticated attribute...");
  return essCertAttr(cert, HashId::kSha256, "1.2.840.113549.1.9.16.2.47", log);
}

// Collects the chosen optional attributes first, then builds the SET around them. Null is returned
// both when no attribute was asked for and when building failed. Otherwise the caller owns the
// SET.
Asn1Node* createAuthenticatedAttributes(const ByteBuffer& contentDigest, Certificate& cert, CmsOptions& options,
                                        LogSink& log) {
  LogContextGuard context(&log, "createAuthenticatedAttributes");
  JsonObjectImpl* json = parseAttrs(options);
  if (!json) return nullptr;
  NullLog quiet;
  // One member with the value 1 is enough to switch on the two mandatory attributes. The loop
  // stops there, because the updates may add members to the object it is walking.
  for (int i = 0; i < json->size(); ++i) {
    CharBuilder v;
    if (json->stringAt(i, v, quiet) && std::strcmp(v.getString(), "1") == 0) {
      json->updateInt("contentType", 1, quiet);
      json->updateInt("messageDigest", 1, quiet);
      break;
    }
  }
  // Nodes in this list belong to this function until add hands them to the SET or releases them.
  std::vector<Asn1Node*> rest;
  if (json->hasMember("contentHint", quiet))
    if (Asn1Node* a = makeContentHintAttr(*json)) rest.push_back(a);
  // A policyId in the JSON takes precedence: even if it is incomplete, the policy fields of the
  // options are not consulted.
  if (json->hasMember("policyId", quiet)) {
    if (Asn1Node* a = makePolicyAttrFromJson(*json, log)) rest.push_back(a);
  } else if (options.hasPolicyFields()) {
    if (Asn1Node* a = makePolicyAttrFromOptions(options, log)) rest.push_back(a);
  }
  // The two versions exclude each other. V2 wins when both are requested, and icpBrasil forces it.
  const bool v2 = options.icpBrasil() || isOn(*json, "signingCertificateV2");
  if (!v2 && (options.getUseCades() || isOn(*json, "signingCertificate")))
    if (Asn1Node* a = makeSigningCertificateAttr(cert, log)) rest.push_back(a);
  if (v2)
    if (Asn1Node* a = signingCertificateV2(cert, log)) rest.push_back(a);
  if (isOn(*json, "sMIMECapabilities"))
    if (Asn1Node* a = smimeCapabilities()) rest.push_back(a);
  const bool msRecipient = isOn(*json, "microsoftRecipientInfo"), keyPref = isOn(*json, "encrypKeyPref");
  if (msRecipient)
    if (Asn1Node* sid = makeIssuerAndSerial(cert, log)) rest.push_back(attribute("1.3.6.1.4.1.311.16.4", sid));
  if (keyPref) {
    // A node of its own is made here, since the re-tagging below would otherwise change the one in
    // the Microsoft attribute.
    Asn1Node* sid = makeIssuerAndSerial(cert, log);
    if (sid) {
      // [0] IMPLICIT IssuerAndSerialNumber: the SEQUENCE re-tagged.
      sid->setHeader(2, false, 0);
      rest.push_back(attribute("1.2.840.113549.1.9.16.2.11", sid));
    }
  }
  // All switches must be read before the JSON object is released a few lines down.
  const bool signingTime = isOn(*json, "signingTime");
  // Signed attributes always carry contentType and messageDigest (RFC 5652
  // section 5.3), whatever else was chosen.
  const bool any = signingTime || !rest.empty() || isOn(*json, "contentType") || isOn(*json, "messageDigest");
  ImplBase::releaseChecked(json);
  // Nothing needs releasing here, because a filled list would have made this flag true.
  if (!any) return nullptr;
  Asn1Node* set = Asn1Node::newSet();
  bool ok = set != nullptr;
  // Takes over the node in every case. After the first failure it only releases what it is given,
  // so the loop over the list still frees all that remains.
  auto add = [&](Asn1Node* a) {
    if (!a) ok = false;
    else if (!ok || !set->appendChild(a)) {
      a->decRef();
      ok = false;
    }
  };
  add(attribute("1.2.840.113549.1.9.3", Asn1Node::newOid("1.2.840.113549.1.7.1")));
  if (signingTime) add(attribute("1.2.840.113549.1.9.5", Asn1Node::newUtcTimeNow()));
  // The digest is written as the caller computed it; it must be that of the content being signed.
  add(attribute("1.2.840.113549.1.9.4", Asn1Node::newOctetString(contentDigest.getData(), contentDigest.getSize())));
  for (Asn1Node* a : rest) add(a);
  if (!ok) {
    if (set) set->decRef();
    return nullptr;
  }
  return set;
}

// Hashes the signature, has the client build and send a request, and accepts the token only after
// the reply is verified and matched to that request. out is cleared at the start and filled on
// success alone.
bool getTimestampToken(JsonObjectImpl& attrs, const ByteBuffer& signature, CmsOptions& options, ByteBuffer& out,
                       LogSink& log) {
  LogContextGuard context(&log, "getTimestampToken");
  out.clear();
  const std::string url = trimmed(attrs, "timestampToken.tsaUrl");
  if (url.empty()) {
    log.logError("timestampToken.tsaUrl is missing.  (The SigningAttributes property must include a timestampToken.tsaUrl member.)");
    return false;
  }
  const std::string policy = trimmed(attrs, "timestampToken.policyOid");
  std::string hashName = trimmed(attrs, "timestampToken.hashAlg");
  int hashId = Hasher::idFromName(hashName.c_str());
  CharBuilder probe;
  // An absent or unknown hash falls back to SHA-256. Name and id are set together because the
  // request uses the name and the later check uses the id. probe only serves to test that the hash
  // has an OID.
  if (hashName.empty() || hashId == 0 || !hashAlgToOid(hashId, probe)) {
    hashName = "sha256";
    hashId = HashId::kSha256;
  }
  const bool addNonce = isTrueText(attrs, "timestampToken.addNonce");
  const bool requestCert = isTrueText(attrs, "timestampToken.requestTsaCert");
  TimestampClient* client = g_client.load();
  if (!client) {
    log.logError("No timestamp client is installed.");
    return false;
  }
  ByteBuffer imprint;
  // The hash covers the signature value and not the content, so the token shows that the signature
  // existed at that time.
  if (!Hasher::hashBytes(signature.getData(), signature.getSize(), hashId, imprint)) return false;
  CharBuilder imprint64;
  imprint.encode("base64", imprint64);
  ByteBuffer request;
  if (!client->createTimestampRequest(hashName.c_str(), imprint64.getString(), policy.c_str(), addNonce, requestCert,
                                      request, log))
    return false;
  CharBuilder user, password;
  password.setSecure(true);
  // Credentials are sent only if both are present; a user name alone leads to a request without
  // login.
  const bool login = textAt(attrs, "timestampToken.tsaUsername", user) &&
                     textAt(attrs, "timestampToken.tsaPassword", password);
  ByteBuffer reply;
  const bool sent = client->binaryRequest(url.c_str(), request, "application/timestamp-query",
                                          login ? user.getString() : nullptr, login ? password.getString() : nullptr,
                                          reply, options.progressMonitor(), log);
  // Wiped before the result is tested, so a failed request clears the password as well.
  password.wipeAndFree();
  if (!sent) return false;
  ByteBuffer token;
  const int status = client->verifyTimestampReply(reply, token, log);
  // In RFC 3161 a status of 0 means granted and 1 granted with modifications. The token is
  // compared only after one of these.
  if ((status != 0 && status != 1) || !timestampTokenMatches(token, request, hashId, imprint, addNonce, log)) {
    log.logError("Timestamp server reply does not indicate success.");
    return false;
  }
  out.append(token.getData(), token.getSize());
  return true;
}

// Null alone does not mean failure: with ok true no timestamp was requested, with ok false one was
// requested and could not be obtained or decoded. The caller has to look at ok.
Asn1Node* createUnauthenticatedAttributes(const ByteBuffer& signature, CmsOptions& options, bool& ok, LogSink& log) {
  LogContextGuard context(&log, "createUnauthenticatedAttributes");
  ok = true;
  JsonObjectImpl* json = parseAttrs(options);
  if (!json) {
    ok = false;
    return nullptr;
  }
  Asn1Node* attr = nullptr;
  if (isTrueText(*json, "timestampToken.enabled")) {
    ByteBuffer token;
    if (getTimestampToken(*json, signature, options, token, log)) {
      Asn1Node* tokenAsn = decodeToAsnLazy(token.getData(), token.getSize(), log);
      if (!tokenAsn) {
        log.logError("Failed to decode the received timestamp token.");
        ok = false;
      } else {
        attr = attribute("1.2.840.113549.1.9.16.2.14", tokenAsn);
        if (!attr) ok = false;
      }
    } else {
      ok = false;
    }
  }
  // Released only now because getTimestampToken reads its settings from the same object.
  ImplBase::releaseChecked(json);
  if (attr && !ok) {
    log.logError("failed to create one or more unauthenticated attributes.");
    attr->decRef();
    return nullptr;
  }
  return attr ? asnWith(Asn1Node::newSet(), {attr}) : nullptr;
}
