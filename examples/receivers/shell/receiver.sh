# SPDX-License-Identifier: ISC
# shellcheck shell=bash
# Checks quillmar signatures and switches with the openssl command.
# Sourced by check_file.sh and check_switch.sh; needs bash, openssl and
# util-linux's flock.

# How far a switch's time stamp may lie ahead of this machine's clock.
CLOCK_ALLOWANCE=300
# How old a switch may be, unless QUILLMAR_SWITCH_MAX_AGE says otherwise.
DEFAULT_MAX_AGE=300
# How long a receiver waits, in seconds, while another one holds the state file.
LOCK_WAIT=10

# Two runs of hexadecimal digit pairs, either case, joined by one colon; a run
# may be empty (it stands for zero, which no valid signature holds). One line
# end (LF or CR LF) may follow, as a `.sig` file holds the text.
SIGNATURE_TEXT=$'^(([0-9A-Fa-f]{2})*):(([0-9A-Fa-f]{2})*)(\r?\n)?$'
TIMESTAMP_TEXT='^[1-9][0-9]{0,17}$'
SECONDS_TEXT='^(0|[1-9][0-9]{0,17})$'
# The whole state file, as the hexadecimal values of its bytes: a time stamp
# and one line feed.
STATE_BYTES='^3[1-9](3[0-9]){0,17}0a$'
STATE_LIMIT=20

# The verdict (or problem) is the one line this prints; status 1 means refused.
reject() { echo "$1"; return 1; }
# A problem that is no verdict: one line on standard error.
fail() { echo "error: $1" >&2; return 1; }

# A key file is read by the grammar every quillmar receiver shares (see
# docs/receivers.md): one PEM PUBLIC KEY block in strict base64, explanatory
# text around it but no other block, and inside it a SubjectPublicKeyInfo for
# an uncompressed point on P-224, P-256, P-384 or P-521. The file's shape and
# the DER are checked here, before openssl reads the file, so that openssl
# never meets a private key or a second block (OpenSSL 3.5 reads a private
# key where -pubin asks for a public one) and the shell takes exactly the
# files the other receivers take.
KEY_NO_PEM="no PUBLIC KEY in PEM form"
KEY_OTHER_BLOCK="more than one PEM block: a key file holds one PUBLIC KEY alone"
KEY_BAD_BLOCK="the PUBLIC KEY block is not strict PEM (lines of base64, then its END line)"
KEY_NOT_EC="not an EC public key"
KEY_NOT_ON_CURVES="not on P-224, P-256, P-384 or P-521"
KEY_NOT_A_POINT="not a point on the key's curve"
# No decompression anywhere: the C library's nettle cannot, and no receiver
# does curve arithmetic of its own.
KEY_COMPRESSED="a compressed point: export the key uncompressed (openssl pkey -pubin -in KEY -pubout -ec_conv_form uncompressed)"

# The key file's shape, as one line: "none", "private LABEL", "other"
# (another block before the key's), "block" (the PUBLIC KEY block is not
# strict), "key BASE64", or "after BASE64" (another block after it, which
# counts only once the base64 has been found strict).
# A line ends at a line feed; a carriage return before it is part of the line end.
# shellcheck disable=SC2016
KEY_FILE_SHAPE='
{ sub(/\r$/, ""); marker = index($0, "-----BEGIN") || index($0, "-----END") }
where == "" {
  if ($0 == "-----BEGIN PUBLIC KEY-----") { where = "body"; before = seen; next }
  if (label == "" && $0 ~ /^-----BEGIN ([A-Z0-9]+ )*PRIVATE KEY-----$/) label = substr($0, 12, length($0) - 16)
  if (marker) seen = 1
  next
}
where == "body" {
  if (marker) { where = $0 == "-----END PUBLIC KEY-----" ? "after" : "broken"; next }
  if ($0 !~ /^[A-Za-z0-9+\/=]+$/) broken = 1
  body = body $0
  next
}
marker { after = 1 }
END {
  if (where == "") print (label != "" ? "private " label : "none")
  else if (before) print "other"
  else if (where != "after" || broken) print "block"
  else print (after ? "after " : "key ") body
}'

# der_element HEX: the DER element at the front of HEX (two hexadecimal digits
# a byte) in DER_TAG, DER_CONTENT and DER_REST; definite, minimal lengths only.
der_element() {
  local hex=$1 length count
  ((${#hex} >= 4)) || return
  DER_TAG=$((16#${hex:0:2})) length=$((16#${hex:2:2})) hex=${hex:4}
  (((DER_TAG & 0x1f) != 0x1f && length != 0x80)) || return
  if ((length > 0x80)); then
    count=$((length - 0x80))
    ((count <= 4 && ${#hex} >= 2 * count)) && [[ ${hex:0:2} != 00 ]] || return
    length=$((16#${hex:0:2*count})) hex=${hex:2*count}
    ((length >= 0x80)) || return
  fi
  ((${#hex} >= 2 * length)) || return
  DER_CONTENT=${hex:0:2*length} DER_REST=${hex:2*length}
}

# der_expect TAG HEX: der_element, for an element with this tag (in decimal).
der_expect() { der_element "$2" && ((DER_TAG == $1)); }

# der_key_problem HEX: why the DER is no SubjectPublicKeyInfo { AlgorithmIdentifier
# { id-ecPublicKey, namedCurve }, BIT STRING { 0 unused bits, 04 X Y } } with
# nothing after it; nothing when it is one.
der_key_problem() {
  local rest info algorithm bits oid parameters= size point
  der_expect 48 "$1" || { echo "$KEY_NOT_EC"; return; }
  info=$DER_CONTENT rest=$DER_REST
  der_expect 48 "$info" || { echo "$KEY_NOT_EC"; return; }
  algorithm=$DER_CONTENT info=$DER_REST
  der_expect 3 "$info" || { echo "$KEY_NOT_EC"; return; }
  bits=$DER_CONTENT info=$DER_REST
  der_expect 6 "$algorithm" || { echo "$KEY_NOT_EC"; return; }
  oid=$DER_CONTENT algorithm=$DER_REST
  if [[ -n $algorithm ]]; then
    der_element "$algorithm" || { echo "$KEY_NOT_EC"; return; }
    parameters=$DER_TAG:$DER_CONTENT algorithm=$DER_REST
  fi
  [[ -z $rest && -z $info && -z $algorithm && $oid == 2a8648ce3d0201 ]] || { echo "$KEY_NOT_EC"; return; }
  case $parameters in
  6:2b81040021) size=28 ;;
  6:2a8648ce3d030107) size=32 ;;
  6:2b81040022) size=48 ;;
  6:2b81040023) size=66 ;;
  *) echo "$KEY_NOT_ON_CURVES"; return ;;
  esac
  [[ $bits == 00* ]] || { echo "$KEY_NOT_A_POINT"; return; }
  point=${bits:2}
  if ((${#point} == 2 + 2 * size)) && [[ $point == 0[23]* ]]; then
    echo "$KEY_COMPRESSED"
  elif ((${#point} != 2 + 4 * size)) || [[ $point != 04* ]]; then
    echo "$KEY_NOT_A_POINT"
  fi
}

# check_public_key KEY: KEY is a key file as above, and openssl reads its point
# as one on a NIST P curve.
check_public_key() {
  local shape base64 problem
  shape=$(LC_ALL=C awk "$KEY_FILE_SHAPE" 2>/dev/null <"$1") || fail "cannot read $1" || return
  case $shape in
  none) problem=$KEY_NO_PEM ;;
  "private "*) problem="a private key (${shape#private }) where a PUBLIC KEY is wanted: give the signer's public.pem" ;;
  other) problem=$KEY_OTHER_BLOCK ;;
  "key "* | "after "*)
    base64=${shape#* }
    # Strict: the padding where it belongs and no bits beyond the last byte,
    # which only a second encoding of the bytes shows.
    if [[ $(printf '%s' "$base64" | base64 -d 2>/dev/null | base64 -w0) != "$base64" ]]; then
      problem=$KEY_BAD_BLOCK
    elif [[ $shape == after* ]]; then
      problem=$KEY_OTHER_BLOCK
    else
      problem=$(der_key_problem "$(printf '%s' "$base64" | base64 -d | od -An -v -tx1 | tr -d ' \n')")
    fi
    ;;
  *) problem=$KEY_BAD_BLOCK ;;
  esac
  [[ -z $problem ]] || fail "$problem: $1" || return
  openssl pkey -pubin -in "$1" -noout -text 2>/dev/null | grep -Eq '^NIST CURVE: P-(224|256|384|521)$' ||
    fail "$KEY_NOT_A_POINT: $1"
}

# write_signature_der TEXT OUT: openssl wants the signature in DER; build it from r:s.
write_signature_der() {
  [[ $1 =~ $SIGNATURE_TEXT ]] || reject "malformed signature text" || return
  local r=${BASH_REMATCH[1]:-00} s=${BASH_REMATCH[3]:-00}
  printf 'asn1=SEQUENCE:sig\n[sig]\nr=INTEGER:0x%s\ns=INTEGER:0x%s\n' "$r" "$s" >"$2.cnf"
  openssl asn1parse -genconf "$2.cnf" -out "$2" -noout >/dev/null 2>&1 || fail "openssl cannot encode $1"
}

# verify_sha256 KEY TEXT [FILE]: the signature covers the SHA-256 digest of
# FILE, or of standard input. P-224 signs the leftmost 224 bits of the digest;
# openssl truncates the same way.
verify_sha256() {
  local key=$1 text=$2 der
  der=$(mktemp -d 2>/dev/null) || fail "cannot create a temporary folder" || return
  write_signature_der "$text" "$der/sig.der" &&
    { openssl dgst -sha256 -verify "$key" -signature "$der/sig.der" "${@:3}" >/dev/null 2>&1 ||
      reject "invalid signature"; }
  local status=$?
  rm -rf "$der"
  return $status
}

# check_switch_signature KEY TEXT VALUE TIMESTAMP: the signed bytes are the
# value and the decimal time stamp, nothing between or after.
check_switch_signature() {
  [[ $3 == true || $3 == false ]] || reject "value must be true or false" || return
  [[ $4 =~ $TIMESTAMP_TEXT ]] || reject "malformed time stamp" || return
  printf '%s%s' "$3" "$4" | verify_sha256 "$1" "$2"
}

# max_age: QUILLMAR_SWITCH_MAX_AGE, or the default.
max_age() {
  local text=${QUILLMAR_SWITCH_MAX_AGE-$DEFAULT_MAX_AGE}
  [[ $text =~ $SECONDS_TEXT ]] || fail "QUILLMAR_SWITCH_MAX_AGE is not a number of seconds: '$text'" || return
  echo "$text"
}

# freshness_problem TIMESTAMP LAST NOW MAX_AGE: refuses (status 1, with the
# reason) a validly signed switch that is too far ahead of NOW, not newer than
# LAST or more than MAX_AGE seconds old. LAST is empty before the first switch.
freshness_problem() {
  local timestamp=$1 last=$2 now=$3 oldest_age=$4
  ((timestamp <= now + CLOCK_ALLOWANCE)) || reject "too far in the future" || return
  [[ -z $last ]] || ((timestamp > last)) || reject "not newer than the last accepted switch ($last)" || return
  ((timestamp >= now - oldest_age)) || reject "too old"
}

# lock_state FILE: waits until this process alone holds FILE, on a descriptor
# kept in STATE_LOCK. The lock is on a file of its own next to the state, which
# is replaced on every write; it is never removed, as removing it would let two
# receivers lock two different files. flock alone: no record lock, so no Java
# receiver (FileChannel.lock) may share the state (docs/receivers.md).
lock_state() {
  local lock=$1.lock mask opened
  [[ ! -L $lock ]] || fail "lock file is a symbolic link: $lock" || return
  mask=$(umask)
  umask 077
  { exec {STATE_LOCK}<>"$lock"; } 2>/dev/null
  opened=$?
  umask "$mask"
  ((opened == 0)) || fail "cannot open $lock" || return
  # flock locks the open file this shell shares with it, so the lock stays
  # after the command substitution ends. It answers 1 when the wait ran out;
  # any other failure is its own one line, kept for ours.
  local why status
  why=$(flock -x -w "$LOCK_WAIT" "$STATE_LOCK" 2>&1) && return
  status=$?
  exec {STATE_LOCK}>&-
  ((status != 1)) || fail "state file still in use after $LOCK_WAIT seconds: $1" || return
  fail "cannot lock the state file: ${why:-flock exited with $status}"
}

unlock_state() { exec {STATE_LOCK}>&-; }

# read_state FILE: the last accepted time stamp, or nothing when FILE is missing.
read_state() {
  if [[ -L $1 ]] || [[ -e $1 && ! -f $1 ]]; then
    fail "state file is not a regular file: $1"
    return
  fi
  [[ -e $1 ]] || return 0
  # Byte by byte, so that no line end, blank or zero byte slips through.
  local bytes
  bytes=$(od -An -v -tx1 -N "$STATE_LIMIT" "$1" 2>/dev/null) || fail "cannot read $1" || return
  bytes=${bytes//[$' \n']/}
  [[ $bytes =~ $STATE_BYTES ]] || fail "state file does not hold a time stamp: $1" || return
  local i text=
  for ((i = 1; i < ${#bytes} - 2; i += 2)); do text+=${bytes:i:1}; done
  echo "$text"
}

# write_state FILE TIMESTAMP: replaces FILE whole, or leaves it as it was and
# fails. Once the new state is renamed into place the write is done: a folder
# that cannot be flushed afterwards sets STATE_WARNING instead of failing.
write_state() {
  local folder temp problem=
  folder=$(dirname "$1")
  # An unpredictable name, created by mktemp (never through a link), mode 0600.
  temp=$(mktemp "$folder/.switch-state.XXXXXXXXXX" 2>/dev/null) || fail "cannot create a file in $folder" || return
  if ! { printf '%s\n' "$2" >"$temp"; } 2>/dev/null; then
    problem="cannot write $temp"
  elif ! sync "$temp" 2>/dev/null; then
    problem="cannot flush $temp"
  elif ! mv -fT "$temp" "$1" 2>/dev/null; then
    problem="cannot rename $temp to $1"
  fi
  [[ -z $problem ]] || { rm -f "$temp"; fail "$problem"; return; }
  # The rename is on disk only once the folder is; the state holds the new
  # time stamp already, so failing now would refuse a switch that is recorded.
  sync "$folder" 2>/dev/null ||
    STATE_WARNING="state file saved, but its folder could not be flushed to disk: $1"
}

# accept_switch KEY TEXT VALUE TIMESTAMP STATE: accepts a switch only when it
# is signed, newer than the last one, neither too old nor from the future. The
# new time stamp is on disk before this returns, so act on the switch afterwards.
# STATE_WARNING is then empty, or a warning to log: the switch is accepted but
# a power cut may bring the old state back. A failure leaves the old state.
accept_switch() {
  local oldest_age last status
  STATE_WARNING=
  check_switch_signature "$1" "$2" "$3" "$4" || return
  oldest_age=$(max_age) || return
  lock_state "$5" || return
  {
    last=$(read_state "$5") &&
      freshness_problem "$4" "$last" "$(date +%s)" "$oldest_age" &&
      write_state "$5" "$4"
  }
  status=$?
  unlock_state
  return $status
}
