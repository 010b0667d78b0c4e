"""Reads the certificate summary XML (argument 1) beside the certificate's
DER (argument 2): prints "summary<TAB>path<TAB>text" for each leaf, and
"summary<TAB>inflated<TAB>same" when compressedDer inflates to the DER."""
import base64
import sys
import xml.etree.ElementTree as ET
import zlib

root = ET.parse(sys.argv[1]).getroot()
der = open(sys.argv[2], "rb").read()
for group in ("subject", "issuer", "signature", "publicKey"):
    for child in root.find(group) or []:
        print("summary\t%s/%s\t%s" % (group, child.tag, (child.text or "").strip()))
for leaf in ("subjectKeyIdentifier", "validFromUTC", "validToUTC", "certVersion", "rfc822Name"):
    node = root.find(leaf)
    if node is not None:
        print("summary\t%s\t%s" % (leaf, node.text or ""))
packed = root.find("compressedDer").text
# The parser has already turned each CR LF into LF.
ok = all(len(line) <= 76 for line in packed.split("\n"))
print("summary\tinflated\t%s" % ("same" if ok and zlib.decompress(base64.b64decode(packed), -15) == der else "differs"))
