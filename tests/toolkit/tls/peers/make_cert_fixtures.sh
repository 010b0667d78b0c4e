#!/bin/sh
# Makes the certificates of tests/toolkit/tls/data/certs with the openssl
# command line (faketime for the expired leaf):
#   sh tests/toolkit/tls/peers/make_cert_fixtures.sh tests/toolkit/tls/data/certs
# ca: root; inter: intermediate under ca; leaf_*: end-entity certificates
# under inter (serverAuth unless named otherwise); attacker_root: a
# self-signed root with ca's subject and another key, attacker_leaf under
# it; noca_inter: an intermediate without basicConstraints cA, noca_leaf
# under it; loop_a and loop_b: two CAs that issued each other, loop_leaf
# under loop_a; self: a lone self-signed server certificate.
# Every run makes new keys: record the Certificate messages again
# (record_certificates.sh) and the fuzz seeds (fuzz/toolkit_tls/make_kx_seeds.py).
set -eu
out=${1:?output folder}
mkdir -p "$out"
cd "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

days=36500
cat >"$work/ext.cnf" <<'EOF'
[ca]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
[server]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
[server_v1]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
[client]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=clientAuth
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
[noca]
keyUsage=critical,keyCertSign,digitalSignature
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
EOF

rsa() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:"$2" -out "$1.key" 2>/dev/null; }
ec() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:"$2" -out "$1.key"; }

# name subject extension-section issuer
issue() {
  openssl req -new -key "$1.key" -subj "$2" -out "$work/$1.csr"
  openssl x509 -req -in "$work/$1.csr" -CA "$4.pem" -CAkey "$4.key" -set_serial "0x$(openssl rand -hex 8)" \
    -days $days -sha256 -extfile "$work/ext.cnf" -extensions "$3" -out "$1.pem" 2>/dev/null
}
selfsigned() {
  openssl req -new -x509 -key "$1.key" -subj "$2" -days $days -sha256 -extensions "$3" -config "$work/req.cnf" \
    -out "$1.pem"
}
{ printf '[req]\ndistinguished_name=dn\n[dn]\n'; cat "$work/ext.cnf"; } >"$work/req.cnf"

rsa ca 2048
selfsigned ca "/O=Fixture Trust/CN=Fixture Root CA" ca
rsa inter 2048
issue inter "/O=Fixture Trust/CN=Fixture Intermediate CA" ca ca

rsa leaf_rsa2048 2048
issue leaf_rsa2048 "/CN=localhost" server inter
rsa leaf_rsa1024 1024
issue leaf_rsa1024 "/CN=localhost 1024" server inter
openssl genpkey -algorithm RSA-PSS -pkeyopt rsa_keygen_bits:2048 -out leaf_pss.key 2>/dev/null
issue leaf_pss "/CN=localhost pss" server inter
ec leaf_p256 P-256
issue leaf_p256 "/CN=localhost p256" server inter
ec leaf_p384 P-384
issue leaf_p384 "/CN=localhost p384" server inter
openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048 -out "$work/dsa.param" 2>/dev/null
openssl genpkey -paramfile "$work/dsa.param" -out leaf_dsa.key
issue leaf_dsa "/CN=localhost dsa" server inter
rsa leaf_client 2048
issue leaf_client "/CN=client only" client inter

rsa leaf_expired 2048
openssl req -new -key leaf_expired.key -subj "/CN=expired" -out "$work/expired.csr"
faketime '2020-01-01 00:00:00' openssl x509 -req -in "$work/expired.csr" -CA inter.pem -CAkey inter.key \
  -set_serial 0x51 -days 30 -sha256 -extfile "$work/ext.cnf" -extensions server -out leaf_expired.pem 2>/dev/null

rsa attacker_root 2048
selfsigned attacker_root "/O=Fixture Trust/CN=Fixture Root CA" ca
rsa attacker_leaf 2048
issue attacker_leaf "/CN=localhost" server attacker_root

rsa noca_inter 2048
issue noca_inter "/O=Fixture Trust/CN=Not A CA" noca ca
rsa noca_leaf 2048
issue noca_leaf "/CN=under not a ca" server noca_inter

# Two CAs that name each other: a temporary self-signed B signs A, then A
# signs the B that is kept.
rsa loop_a 2048
rsa loop_b 2048
cp loop_b.key "$work/loop_b0.key"
selfsigned "$work/loop_b0" "/CN=Loop B" ca
issue loop_a "/CN=Loop A" ca "$work/loop_b0"
issue loop_b "/CN=Loop B" ca loop_a
rsa loop_leaf 2048
issue loop_leaf "/CN=in a loop" server loop_a

rsa self 2048
selfsigned self "/CN=localhost self" server

# Version 1 certificates (no extensions): a root with a leaf under it, and
# an intermediate under ca with a leaf under that.
rsa v1_root 2048
openssl req -new -key v1_root.key -subj "/O=Fixture Trust/CN=Version 1 Root" -out "$work/v1_root.csr"
openssl x509 -req -in "$work/v1_root.csr" -signkey v1_root.key -days $days -sha256 -out v1_root.pem 2>/dev/null
rsa v1_leaf 2048
issue v1_leaf "/CN=under a version 1 root" server_v1 v1_root
rsa v1_inter 2048
openssl req -new -key v1_inter.key -subj "/O=Fixture Trust/CN=Version 1 Intermediate" -out "$work/v1_inter.csr"
openssl x509 -req -in "$work/v1_inter.csr" -CA ca.pem -CAkey ca.key -set_serial 0x71 -days $days -sha256 \
  -out v1_inter.pem 2>/dev/null
rsa v1_inter_leaf 2048
issue v1_inter_leaf "/CN=under a version 1 intermediate" server_v1 v1_inter

# DER forms for the parsers' seeds and the C++ tests.
for f in *.pem; do openssl x509 -in "$f" -outform DER -out "${f%.pem}.der"; done
rm -f ca.key inter.key attacker_root.key noca_inter.key loop_a.key loop_b.key v1_root.key v1_inter.key
