# SPDX-License-Identifier: ISC
# Sourced by the cross-platform test phases: one step counted like a test,
# its output shown only when it fails. Needs $work, $passed and $failed.
check() {  # NAME COMMAND...
  local name=$1
  shift
  if "$@" >"$work/check.out" 2>&1; then
    passed=$((passed + 1))
    echo "ok: $name"
    return 0
  fi
  failed=$((failed + 1))
  echo "FAILED: $name"
  sed 's/^/  /' "$work/check.out"
  return 1
}
