#!/usr/bin/env bash
# Makes, once, a local CA and a server certificate for 127.0.0.1, localhost and ::1 in DIR:
# ca.pem (the CA a local build trusts), server.pem and server.key (for brindlecap-service).
# Run again, it keeps what is there and renews only a server certificate that is about to expire.
set -euo pipefail
dir="${1:?usage: local-ca.sh DIR}"
mkdir -p "$dir"
cd "$dir"
umask 077

if [ ! -s ca.key ] || [ ! -s ca.pem ]; then
  rm -f ca.key ca.pem server.key server.pem
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ca.key 2>/dev/null
  openssl req -x509 -new -key ca.key -sha256 -days 3650 -subj "/CN=Brindlecap local CA" \
    -addext "basicConstraints=critical,CA:TRUE,pathlen:0" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -addext "subjectKeyIdentifier=hash" -out ca.pem
fi

valid_server() {
  [ -s server.key ] && [ -s server.pem ] &&
    openssl verify -CAfile ca.pem server.pem >/dev/null 2>&1 &&
    openssl x509 -in server.pem -noout -checkend $((30 * 24 * 3600)) >/dev/null 2>&1
}

if ! valid_server; then
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out server.key 2>/dev/null
  ext="$(mktemp)"
  trap 'rm -f "$ext" server.csr' EXIT
  cat > "$ext" <<EXT
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectAltName=IP:127.0.0.1,DNS:localhost,IP:::1
authorityKeyIdentifier=keyid
subjectKeyIdentifier=hash
EXT
  openssl req -new -key server.key -subj "/CN=localhost" -out server.csr
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -sha256 \
    -days 825 -extfile "$ext" -out server.pem 2>/dev/null
  rm -f ca.srl
fi
chmod 644 ca.pem server.pem
echo "$PWD/ca.pem"
