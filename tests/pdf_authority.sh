# pdf_authority.sh, sourced: time-stamping authorities for the tests, `openssl ts -reply` behind
# tsa_server.py on the loopback address, their certificates issued by one test CA.
#   authority_ca DIR                  DIR/ca.pem and its key
#   authority_make DIR NAME           DIR/NAME.pem, .key and .cnf, for time-stamping alone
#   authority_start SERVER CNF PORTFILE [MODE]   started in the background; its pid appended
#                                     to authority_pids
authority_pids=()
authority_ca() {
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1/ca.key" -out "$1/ca.pem" -days 2 \
    -subj "/CN=vlqx test CA" -addext "basicConstraints=critical,CA:TRUE" 2>/dev/null
}
authority_make() {
  local dir=$1 name=$2
  printf 'extendedKeyUsage=critical,timeStamping\nbasicConstraints=critical,CA:FALSE\n' \
    > "$dir/$name.ext"
  openssl req -newkey rsa:2048 -nodes -keyout "$dir/$name.key" -out "$dir/$name.csr" \
    -subj "/CN=vlqx test $name" 2>/dev/null
  openssl x509 -req -in "$dir/$name.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" \
    -CAcreateserial -days 2 -extfile "$dir/$name.ext" -out "$dir/$name.pem" 2>/dev/null
  echo 01 > "$dir/$name.serial"
  cat > "$dir/$name.cnf" <<CNF
[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = $dir/$name.serial
crypto_device = builtin
signer_cert = $dir/$name.pem
signer_key = $dir/$name.key
signer_digest = sha256
default_policy = 1.3.6.1.4.1.99999.1
digests = sha256
accuracy = secs:1
ordering = no
tsa_name = yes
ess_cert_id_alg = sha256
CNF
}
authority_start() {
  python3 "$1" "$2" "$3" ${4:-} &
  authority_pids+=($!)
  for _ in $(seq 100); do [ -s "$3" ] && break; sleep 0.1; done
  [ -s "$3" ] || { echo "FAIL: the authority did not start"; exit 1; }
}
authority_stop() {
  for p in "${authority_pids[@]}"; do kill "$p" 2>/dev/null || true; done
}
