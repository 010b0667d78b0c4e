#!/bin/sh
# Makes the PEM corpus of the PEM object tests in the folder given: a CA,
# a leaf signed by it, keys in every PEM form, a CSR, a CRL, p7b bundles,
# openssl pkcs12 -nodes output and an openssh-key-v1 key.
set -e
cd "$1"
q() { "$@" >/dev/null 2>&1; }
q openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 -subj "/C=US/O=Pem Test/OU=Unit A/OU=Unit B/CN=Pem Root"
q openssl req -newkey rsa:2048 -nodes -keyout leaf.key -out leaf.csr -subj "/C=US/O=Pem Test/CN=leaf.example"
q openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out leaf.pem -days 30
q openssl pkey -in leaf.key -traditional -aes256 -passout pass:pw -out leaf.trad_aes256.pem
q openssl rsa -in leaf.key -des3 -passout pass:pw -out leaf.des3.pem
q openssl pkcs8 -topk8 -in leaf.key -passout pass:pw -out leaf.p8enc.pem
q openssl pkcs8 -topk8 -nocrypt -in leaf.key -out leaf.p8.pem
for c in aes128 aes192 aes256 des des3 des-ede3-cfb; do
  # Single DES lives in the legacy provider.
  q openssl rsa -in leaf.key -traditional -"$c" -passout pass:pw -provider legacy -provider default -out "dek.$c.pem"
done
q openssl ecparam -name prime256v1 -genkey -noout -out ec.key
q openssl pkey -in ec.key -pubout -out ec.pub.pem
cat > ca.cnf <<EOF
[ca]
default_ca = d
[d]
database = index.txt
crlnumber = crlnumber
default_md = sha256
default_crl_days = 30
EOF
: > index.txt
echo 01 > crlnumber
q openssl ca -gencrl -config ca.cnf -keyfile ca.key -cert ca.pem -out crl.pem
q openssl crl2pkcs7 -nocrl -certfile leaf.pem -certfile ca.pem -out bundle.p7b.pem
q openssl crl2pkcs7 -nocrl -certfile leaf.pem -certfile ca.pem -outform DER -out bundle.p7b
q openssl pkcs7 -in bundle.p7b.pem -print_certs -out printed.pem
q openssl pkcs12 -export -in leaf.pem -inkey leaf.key -certfile ca.pem -name "Leaf Friendly" -passout pass:pw -out leaf.p12
q openssl pkcs12 -in leaf.p12 -passin pass:pw -nodes -out nodes.pem
q ssh-keygen -q -t ecdsa -b 256 -N "" -C test -f ssh.key
q openssl genpkey -algorithm ed25519 -out ed.key
