#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Removes what `make install` put in place: the files cmake listed in its
# install manifest, under the same DESTDIR, then the folders of quillmar's own
# documentation and of its token helper (libexec/quillmar) once they are empty. Folders that other programs share (bin,
# man1, the completion folders) stay. Usage: scripts/uninstall.sh MANIFEST
# (`make uninstall` runs it).
set -euo pipefail
manifest=$1
if [[ ! -f $manifest ]]; then
  echo "uninstall: no $manifest: nothing was installed from this checkout" >&2
  exit 1
fi
docs=
helper=
while IFS= read -r path || [[ -n $path ]]; do
  [[ -n $path ]] || continue
  echo "-- Removing: ${DESTDIR-}$path"
  rm -f -- "${DESTDIR-}$path"
  if [[ $path == */doc/quillmar/* ]]; then docs=${path%%/doc/quillmar/*}/doc/quillmar; fi
  if [[ $path == */quillmar-pkcs11-helper ]]; then helper=${path%/*}; fi
done <"$manifest"
if [[ -n $helper && -d ${DESTDIR-}$helper ]]; then
  rmdir --ignore-fail-on-non-empty -- "${DESTDIR-}$helper"
fi
if [[ -n $docs && -d ${DESTDIR-}$docs ]]; then
  find "${DESTDIR-}$docs" -depth -type d -empty -delete
fi
