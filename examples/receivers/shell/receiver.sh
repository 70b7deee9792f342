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

# check_public_key KEY: openssl reads KEY as an EC public key on a NIST P curve.
# Newer openssl (3.5) also reads a private key where -pubin asks for a public
# one, so a file with a private key in it is refused first.
check_public_key() {
  ! grep -Eq -- '-----BEGIN ([A-Z0-9]+ )*PRIVATE KEY-----' "$1" 2>/dev/null &&
    openssl pkey -pubin -in "$1" -noout -text 2>/dev/null | grep -Eq '^NIST CURVE: P-(224|256|384|521)$' ||
    fail "not an EC public key on a NIST P curve: $1"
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
