#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Prints the archives this machine's apt takes Debian's packages from, one
# `URI SUITE` line each: its enabled `deb` entries with the main component,
# one-line ones in sources.list and sources.list.d/*.list and deb822 stanzas
# in sources.list.d/*.sources. Builds that need another release's packages
# (a chroot, the Windows libraries' sources) take the archive from here, so
# that a mirror, a proxy or a local copy the machine uses serves them too.
# Usage: scripts/apt-archives.sh [SUITE]: only the entries for SUITE
set -euo pipefail
want=${1:-}
# apt-config names where they are (APT_CONFIG may point elsewhere).
list=/etc/apt/sources.list
parts=/etc/apt/sources.list.d
eval "$(apt-config shell list Dir::Etc::sourcelist/f parts Dir::Etc::sourceparts/d)"
awk -v want="$want" '
  function emit(uri, suite) {
    if (uri !~ /^(https?|ftp|file|mirror(\+[a-z]+)?):/ || (want != "" && suite != want)) return
    if (!seen[uri " " suite]++) print uri, suite
  }
  function has(list, word,   n, i, w) {
    n = split(list, w, /[ \t]+/)
    for (i = 1; i <= n; i++) if (w[i] == word) return 1
    return 0
  }
  function stanza(   n, m, i, j, u, s) {
    if (f["types"] != "" && has(f["types"], "deb") && has(f["components"], "main") &&
        tolower(f["enabled"]) != "no") {
      n = split(f["uris"], u, /[ \t]+/)
      m = split(f["suites"], s, /[ \t]+/)
      for (i = 1; i <= n; i++)
        for (j = 1; j <= m; j++) if (u[i] != "" && s[j] != "") emit(u[i], s[j])
    }
    delete f
    key = ""
  }
  FNR == 1 { if (deb822) stanza(); deb822 = FILENAME ~ /\.sources$/ }
  deb822 && /^[ \t]*#/ { next }
  deb822 && /^[ \t]*$/ { stanza(); next }
  deb822 && /^[ \t]/ { if (key != "") f[key] = f[key] " " $0; next }
  deb822 {
    key = tolower(substr($0, 1, index($0, ":") - 1))
    f[key] = substr($0, index($0, ":") + 1)
    gsub(/^[ \t]+|[ \t]+$/, "", f[key])
    next
  }
  {
    sub(/#.*/, "")
    if ($1 != "deb") next
    line = $0
    sub(/^[ \t]*deb[ \t]+/, "", line)
    if (line ~ /^\[/) sub(/^\[[^]]*\][ \t]*/, "", line)
    n = split(line, w, /[ \t]+/)
    for (i = 3; i <= n; i++) if (w[i] == "main") emit(w[1], w[2])
  }
  END { if (deb822) stanza() }
' /dev/null $(ls "$list" "${parts%/}"/*.list "${parts%/}"/*.sources 2>/dev/null)
