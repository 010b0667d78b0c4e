#!/bin/sh
# Records the ServerHello that `openssl s_server` sends to `openssl s_client`
# under TLS 1.3 and under TLS 1.2 (the server limited to 1.2, so that its
# random carries no downgrade mark), as hex, one message a file:
#   sh record_server_hellos.sh ../data
set -eu
out=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$dir/key.pem" -out "$dir/cert.pem" \
  -subj /CN=localhost -days 2 2>/dev/null
record() {  # name port server-options client-options
  (sleep 3 | openssl s_server -accept "127.0.0.1:$2" -cert "$dir/cert.pem" -key "$dir/key.pem" $3 >/dev/null 2>&1 &)
  sleep 0.5
  echo | openssl s_client -connect "127.0.0.1:$2" -msg $4 2>/dev/null |
    awk '/<<< .*ServerHello$/ {on=1; next} on && /^(<<<|>>>)/ {exit} on {print}' | tr -d ' \n' > "$out/$1"
  echo >> "$out/$1"
}
record s_server_hello_tls13.hex 45221 "" ""
record s_server_hello_tls12.hex 45222 "-tls1_2" "-tls1_2"
