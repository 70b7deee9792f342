#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Runs a receiver package's own tests (the shared cases of receivers/testdata
# and the language's own) against the package as installed by
# scripts/install-receivers.sh, after making sure that it is the installed
# copy that the tests load, not the source tree.
# Usage: package_tests.sh python|node PACKAGES_ENV SOURCE_DIR
set -euo pipefail
language=$1
env=$(realpath "$2")
root=$(realpath "$3")
export PYTHONDONTWRITEBYTECODE=1
case $language in
python)
  tests=$root/receivers/python/tests
  loaded=$(cd "$tests" && "$env/venv/bin/python" -c 'import quillmar_receiver; print(quillmar_receiver.__file__)')
  run=("$env/venv/bin/python" -m unittest discover -s "$tests" -t "$tests")
  ;;
node)
  tests=$root/receivers/node/test
  export NODE_PATH=$env/npm/node_modules
  loaded=$(cd "$tests" && node -p 'require.resolve("quillmar-receiver")')
  run=(node --test "$tests"/*.test.js)
  ;;
*)
  echo "unknown language: $language" >&2
  exit 2
  ;;
esac
if [[ $loaded != "$env"/* ]]; then
  echo "the tests would load $loaded, not the package installed under $env" >&2
  exit 1
fi
echo "testing $loaded"
cd "$tests"
"${run[@]}"
