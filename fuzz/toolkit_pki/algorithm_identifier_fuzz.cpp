// AlgorithmIdentifier read from arbitrary DER through its XML form, then
// turned into a cipher (with the choice recorded), written back and logged.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "toolkit/core/impl_base.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/sym_cipher.h"
#include "toolkit/json/json_object_impl.h"
#include "toolkit/pki/algorithm_identifier.h"
#include "toolkit/asn1/asn1_xml.h"
#include "toolkit/xml/xml_impl.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The cap also keeps the cast to 32 bits below from losing anything.
  if (size > (1u << 14)) return 0;
  NullLog log;
  log.setVerbose(true);
  ByteBuffer der;
  der.append(data, static_cast<std::uint32_t>(size));
  CharBuilder text;
  if (!der_to_xml(der, false, true, text, nullptr, log)) return 0;
  // Both objects are made before either is tested, so the two releases at the end cover every path
  // from here; a return in between would leak them.
  XmlImpl* xml = XmlImpl::create();
  JsonObjectImpl* json = JsonObjectImpl::create();
  if (xml && json && xml->loadXml(text, false, log)) {
    AlgorithmIdentifier alg;
    // The result is not looked at, so the calls below also run on whatever a refused load left
    // behind.
    alg.loadXml(*xml, log);
    alg.logParams(log);
    SymCipherSettings settings;
    std::unique_ptr<SymCipher> cipher(alg.getByAlgorithmIdentifier(settings, json, log));
    // A tree that comes back holds a reference that must be dropped here.
    if (Asn1Node* tree = alg.toAsnWithParams(log)) tree->decRef();
    if (Asn1Node* tree = alg.toAsn(log, true)) tree->decRef();
  }
  ImplBase::releaseChecked(json);
  ImplBase::releaseChecked(xml);
  return 0;
}
