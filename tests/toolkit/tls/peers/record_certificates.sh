#!/bin/sh
# Records the Certificate message that `openssl s_server` sends (the
# fixture leaf_rsa2048 with the intermediate) to `openssl s_client` under
# TLS 1.3 and TLS 1.2, as hex, one message a file:
#   sh record_certificates.sh ../data
set -eu
out=$1
certs=$(dirname "$0")/../data/certs
record() {  # name port options
  (sleep 3 | openssl s_server -accept "127.0.0.1:$2" -cert "$certs/leaf_rsa2048.pem" -key "$certs/leaf_rsa2048.key" \
    -cert_chain "$certs/inter.pem" -naccept 1 $3 >/dev/null 2>&1 &)
  sleep 0.5
  echo | openssl s_client -connect "127.0.0.1:$2" -msg $3 2>/dev/null |
    awk '/<<< .*Certificate$/ {on=1; next} on && /^(<<<|>>>)/ {exit} on {print}' | tr -d ' \n' > "$out/$1"
  echo >> "$out/$1"
}
record s_server_certificate_tls13.hex 45231 "-tls1_3"
record s_server_certificate_tls12.hex 45232 "-tls1_2"
