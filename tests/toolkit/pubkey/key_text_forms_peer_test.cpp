// JWK (RSA, EC, Ed25519) and the XML key values against Python: keys made
// by `cryptography`, their JWK written by `jwcrypto`, their XML built from
// the key numbers as .NET lays it out. Ours must load theirs to the same key, write the same
// XML byte for byte, and write JWK that jwcrypto reads as the same key.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/pubkey/peer_util.h"
#include "tests/toolkit/pubkey/pubkey_test_util.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/pubkey/asym_key.h"

using namespace pubkey_test;
namespace fs = std::filesystem;
using ks::test::ReadFile;
using ks::test::WriteFile;

namespace {

// Debian's interpreter, where python3-jwcrypto and python3-cryptography
// are installed.
constexpr const char* kPython = "/usr/bin/python3";

const char kScript[] = R"(
import base64, json, os, sys
import xml.etree.ElementTree as ET
from cryptography.hazmat.primitives import serialization as s
from cryptography.hazmat.primitives.asymmetric import dsa, ec, ed25519, rsa
from jwcrypto import jwk

mode, folder = sys.argv[1], sys.argv[2]
def path(name): return os.path.join(folder, name)
def out(name, data): open(path(name), 'wb').write(data if isinstance(data, bytes) else data.encode())
def inp(name): return open(path(name), 'rb').read()
def b64(v, length=0):
    return base64.b64encode(v.to_bytes(max(length, (v.bit_length() + 7) // 8, 1), 'big')).decode()
def el(tag, v, length=0): return '<%s>%s</%s>' % (tag, b64(v, length), tag)

jwk_names = ['rsa2048', 'rsa1536e3', 'P-256', 'P-384', 'P-521', 'secp256k1', 'ed25519']
xml_names = ['rsa2048', 'rsa1536e3', 'dsa']

def rsa_xml(k):
    n = k.private_numbers()
    full = (k.key_size + 7) // 8
    half = (full + 1) // 2
    return ('<RSAKeyValue>' + el('Modulus', n.public_numbers.n) + el('Exponent', n.public_numbers.e) +
            el('P', n.p, half) + el('Q', n.q, half) + el('DP', n.dmp1, half) + el('DQ', n.dmq1, half) +
            el('InverseQ', n.iqmp, half) + el('D', n.d, full) + '</RSAKeyValue>')

def dsa_xml(k):
    n = k.private_numbers()
    pn = n.public_numbers.parameter_numbers
    pl, ql = (pn.p.bit_length() + 7) // 8, (pn.q.bit_length() + 7) // 8
    return ('<DSAKeyValue>' + el('P', pn.p) + el('Q', pn.q) + el('G', pn.g, pl) + el('Y', n.public_numbers.y, pl) +
            el('X', n.x, ql) + '</DSAKeyValue>')

def load(name): return s.load_der_private_key(inp(name + '.p8'), None)

if mode == 'make':
    keys = {'rsa2048': rsa.generate_private_key(65537, 2048), 'rsa1536e3': rsa.generate_private_key(3, 1536),
            'P-256': ec.generate_private_key(ec.SECP256R1()), 'P-384': ec.generate_private_key(ec.SECP384R1()),
            'P-521': ec.generate_private_key(ec.SECP521R1()), 'secp256k1': ec.generate_private_key(ec.SECP256K1()),
            'ed25519': ed25519.Ed25519PrivateKey.generate(), 'dsa': dsa.generate_private_key(2048)}
    for name, k in keys.items():
        out(name + '.p8', k.private_bytes(s.Encoding.DER, s.PrivateFormat.PKCS8, s.NoEncryption()))
    for name in jwk_names:
        j = jwk.JWK.from_pyca(keys[name])
        out(name + '.jwk', j.export_private())
        out(name + '.pub.jwk', j.export_public())
    for name in xml_names:
        out(name + '.xml', rsa_xml(keys[name]) if name != 'dsa' else dsa_xml(keys[name]))
else:
    for name in jwk_names:
        for suffix, export in (('.jwk', 'export_private'), ('.pub.jwk', 'export_public')):
            ours = inp(name + '.ours' + suffix)
            assert ours.startswith(b'{"kty":'), (name, ours[:20])
            theirs = getattr(jwk.JWK.from_json(inp(name + suffix)), export)()
            assert json.loads(ours) == json.loads(theirs), (name, suffix)
        mine = jwk.JWK.from_json(inp(name + '.ours.jwk')).get_op_key('sign')
        if name == 'ed25519':
            raw = (s.Encoding.Raw, s.PrivateFormat.Raw, s.NoEncryption())
            assert mine.private_bytes(*raw) == load(name).private_bytes(*raw), name
        else:
            assert mine.private_numbers() == load(name).private_numbers(), name
    for name in xml_names:
        root = ET.fromstring(inp(name + '.ours.xml'))
        v = {c.tag: int.from_bytes(base64.b64decode(c.text), 'big') for c in root}
        n = load(name).private_numbers()
        if name == 'dsa':
            pn = n.public_numbers.parameter_numbers
            assert (v['P'], v['Q'], v['G'], v['Y'], v['X']) == (pn.p, pn.q, pn.g, n.public_numbers.y, n.x), name
        else:
            assert (v['Modulus'], v['Exponent'], v['D'], v['P'], v['Q'], v['DP'], v['DQ'], v['InverseQ']) == \
                (n.public_numbers.n, n.public_numbers.e, n.d, n.p, n.q, n.dmp1, n.dmq1, n.iqmp), name
    print('ok')
)";

std::string privDer(const AsymKey& key) {
  ByteBuffer der;
  NullLog log;
  EXPECT_TRUE(key.toPrivKeyDer(false, der, log));
  return str(der);
}

std::string text(const CharBuilder& sb) { return std::string(sb.getString(), sb.getSize()); }

TEST(KeyTextFormsPython, JwkWithJwcryptoAndXmlFromKeyNumbers) {
  if (std::system((std::string(kPython) + " -c 'import jwcrypto, cryptography' >/dev/null 2>&1").c_str()) != 0)
    GTEST_SKIP() << "python3-jwcrypto or python3-cryptography not found";
  const fs::path dir = ks::test::MakeTempDir("key_text_python");
  WriteFile(dir / "keys.py", kScript);
  ASSERT_EQ(ks::test::runProgram({kPython, (dir / "keys.py").string(), "make", dir.string()}, dir / "make.txt"), 0)
      << ReadFile(dir / "make.txt");
  ErrorLog log;
  for (const char* name : {"rsa2048", "rsa1536e3", "P-256", "P-384", "P-521", "secp256k1", "ed25519"}) {
    SCOPED_TRACE(name);
    const std::string stem = name;
    AsymKey theirs, fromJwk, fromPublic, pub;
    ASSERT_TRUE(theirs.loadAnyDer(fileBytes(dir / (stem + ".p8")), log)) << log.errors;
    const std::string jwk = ReadFile(dir / (stem + ".jwk"));
    ASSERT_TRUE(fromJwk.loadJwk(jwk.data(), std::uint32_t(jwk.size()), log)) << log.errors;
    EXPECT_EQ(privDer(fromJwk), privDer(theirs));
    const std::string pubJwk = ReadFile(dir / (stem + ".pub.jwk"));
    ASSERT_TRUE(fromPublic.loadJwk(pubJwk.data(), std::uint32_t(pubJwk.size()), log)) << log.errors;
    EXPECT_FALSE(fromPublic.isPrivateKey());
    EXPECT_TRUE(fromPublic.samePublicKey(theirs));

    CharBuilder ours;
    ASSERT_TRUE(theirs.toJwk(ours, log)) << log.errors;
    WriteFile(dir / (stem + ".ours.jwk"), text(ours));
    ByteBuffer spki;
    ASSERT_TRUE(theirs.toPubKeyDer(false, spki, log) && pub.loadAnyDer(spki, log));
    ASSERT_TRUE(pub.toJwk(ours, log)) << log.errors;
    WriteFile(dir / (stem + ".ours.pub.jwk"), text(ours));
  }
  for (const char* name : {"rsa2048", "rsa1536e3", "dsa"}) {
    SCOPED_TRACE(name);
    const std::string stem = name;
    AsymKey theirs, fromXml;
    ASSERT_TRUE(theirs.loadAnyDer(fileBytes(dir / (stem + ".p8")), log)) << log.errors;
    const std::string xml = ReadFile(dir / (stem + ".xml"));
    ASSERT_TRUE(fromXml.loadAnyXml(xml.data(), std::uint32_t(xml.size()), log)) << log.errors;
    EXPECT_EQ(privDer(fromXml), privDer(theirs));
    CharBuilder ours;
    ASSERT_TRUE(theirs.toPrivKeyXml(ours, log)) << log.errors;
    EXPECT_EQ(text(ours), xml);
    WriteFile(dir / (stem + ".ours.xml"), text(ours));
  }
  ASSERT_EQ(ks::test::runProgram({kPython, (dir / "keys.py").string(), "check", dir.string()}, dir / "check.txt"), 0)
      << ReadFile(dir / "check.txt");
  EXPECT_EQ(ReadFile(dir / "check.txt"), "ok\n");
}

}  // namespace
