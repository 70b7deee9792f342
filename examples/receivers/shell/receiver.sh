# SPDX-License-Identifier: ISC
# shellcheck shell=bash
# Checks quillmar signatures and switches with the openssl command.
# Sourced by check_file.sh and check_switch.sh; needs bash and openssl.

# How far a switch's time stamp may lie ahead of this machine's clock.
CLOCK_ALLOWANCE=300

# Two runs of hexadecimal digit pairs, either case, joined by one colon; a run
# may be empty (it stands for zero, which no valid signature holds).
SIGNATURE_TEXT='^(([0-9A-Fa-f]{2})*):(([0-9A-Fa-f]{2})*)$'
TIMESTAMP_TEXT='^[1-9][0-9]{0,17}$'

# The verdict (or problem) is the one line this prints; status 1 means refused.
reject() { echo "$1"; return 1; }

# check_public_key KEY: openssl reads KEY as an EC public key.
check_public_key() {
  openssl ec -pubin -in "$1" -noout 2>/dev/null || { echo "error: not an EC public key: $1" >&2; return 1; }
}

# write_signature_der TEXT OUT: openssl wants the signature in DER; build it from r:s.
write_signature_der() {
  [[ $1 =~ $SIGNATURE_TEXT ]] || reject "malformed signature text" || return
  local r=${BASH_REMATCH[1]:-00} s=${BASH_REMATCH[3]:-00}
  printf 'asn1=SEQUENCE:sig\n[sig]\nr=INTEGER:0x%s\ns=INTEGER:0x%s\n' "$r" "$s" >"$2.cnf"
  openssl asn1parse -genconf "$2.cnf" -out "$2" -noout >/dev/null
}

# verify_sha256 KEY TEXT [FILE]: the signature covers the SHA-256 digest of
# FILE, or of standard input. P-224 signs the leftmost 224 bits of the digest;
# openssl truncates the same way.
verify_sha256() {
  local key=$1 text=$2 der
  der=$(mktemp -d) || return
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

# freshness_problem TIMESTAMP LAST NOW: refuses (status 1, with the reason) a
# validly signed switch that is not newer than LAST or too far ahead of NOW.
# LAST is empty before the first switch.
freshness_problem() {
  local timestamp=$1 last=$2 now=$3
  ((timestamp <= now + CLOCK_ALLOWANCE)) || reject "too far in the future" || return
  if [[ -z $last ]]; then
    ((timestamp >= now - CLOCK_ALLOWANCE)) || reject "too old for a first switch"
  else
    ((timestamp > last)) || reject "not newer than the last accepted switch ($last)"
  fi
}

# read_state FILE: the last accepted time stamp, or nothing when FILE is missing.
read_state() {
  [[ -e $1 ]] || return 0
  local text
  text=$(<"$1") || return
  [[ $text =~ ^[0-9]{1,18}$ ]] || { echo "error: state file does not hold a time stamp: $1" >&2; return 1; }
  echo "$text"
}

# write_state FILE TIMESTAMP: a crash leaves either the old or the new file, never a torn one.
write_state() {
  local temp
  temp=$(mktemp "$(dirname "$1")/.switch-state.XXXXXX") || return
  { printf '%s\n' "$2" >"$temp" && sync "$temp" && mv -f "$temp" "$1"; } || { rm -f "$temp"; return 1; }
}

# accept_switch KEY TEXT VALUE TIMESTAMP STATE: accepts a switch only when it is
# signed, newer than the last one, and not from the future. The new time stamp
# is on disk before this returns, so act on the switch afterwards.
accept_switch() {
  local last
  check_switch_signature "$1" "$2" "$3" "$4" || return
  last=$(read_state "$5") || return
  freshness_problem "$4" "$last" "$(date +%s)" || return
  write_state "$5" "$4"
}
