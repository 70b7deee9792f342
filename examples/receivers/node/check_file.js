#!/usr/bin/env node
// SPDX-License-Identifier: ISC
// Usage: check_file.js PUBLIC_KEY SIGNATURE FILE
// Exits 0 only when SIGNATURE is a valid quillmar signature of FILE.
// Needs the quillmar-receiver package (receivers/node).
'use strict';

const { Rejected, loadPublicKeyFile, verifyFile } = require('quillmar-receiver');

async function main(args) {
  if (args.length !== 3) throw new Error('usage: check_file.js PUBLIC_KEY SIGNATURE FILE');
  const [keyPath, signature, filePath] = args;
  await verifyFile(await loadPublicKeyFile(keyPath), signature, filePath);
  return 'valid signature';
}

main(process.argv.slice(2)).then(
  (verdict) => console.log(verdict),
  (error) => {
    if (error instanceof Rejected) console.log(error.message);
    else console.error(`error: ${error.message}`);
    process.exitCode = 1;
  },
);
