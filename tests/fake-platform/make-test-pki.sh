#!/usr/bin/env bash
# Makes the throw-away key material of one test run in DIR:
#   ca.pem / ca-key.pem          test certificate authority
#   server.pem / server-key.pem  TLS certificate for 127.0.0.1, ::1 and localhost, signed by the CA
#   api-private.pem              RSA key the fake platform decrypts request signatures with
#   api-public.pem               its public half (SubjectPublicKeyInfo PEM), what the app gets as QL_API_PUBKEY
#   api-public-rsa.pem           the same public key in PKCS#1 "RSA PUBLIC KEY" form
# Nothing here is ever trusted outside the run that made it.
set -euo pipefail
dir=${1:?usage: make-test-pki.sh DIR [RSA_BITS]}
bits=${2:-2048}
mkdir -p "$dir"
cd "$dir"
umask 077
ossl() { openssl "$@" 2>/dev/null; }

# EC keys for TLS: quick to make, accepted by libcurl, WebKit and Chromium alike.
ossl ecparam -name prime256v1 -genkey -noout -out ca-key.pem
ossl req -x509 -new -key ca-key.pem -sha256 -days 30 -subj "/CN=Lumetto test CA" \
  -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" -out ca.pem

ossl ecparam -name prime256v1 -genkey -noout -out server-key.pem
ossl req -new -key server-key.pem -subj "/CN=127.0.0.1" -out server.csr
cat > server.ext <<EXT
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost
EXT
ossl x509 -req -in server.csr -CA ca.pem -CAkey ca-key.pem -CAcreateserial -days 30 -sha256 \
  -extfile server.ext -out server.pem
rm -f server.csr server.ext ca.srl

ossl genpkey -algorithm RSA -pkeyopt "rsa_keygen_bits:$bits" -out api-private.pem
ossl pkey -in api-private.pem -pubout -out api-public.pem
ossl rsa -in api-private.pem -RSAPublicKey_out -out api-public-rsa.pem
chmod 0644 ca.pem server.pem api-public.pem api-public-rsa.pem
