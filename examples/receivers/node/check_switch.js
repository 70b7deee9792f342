#!/usr/bin/env node
// SPDX-License-Identifier: ISC
// Usage: check_switch.js PUBLIC_KEY SIGNATURE true|false TIMESTAMP STATE_FILE
// Exits 0 only for a validly signed switch newer than the one last accepted
// (whose time stamp STATE_FILE keeps); act on the switch only then. A warning
// on standard error says the switch is accepted but its state may not survive
// a power cut.
// QUILLMAR_SWITCH_MAX_AGE: how old a switch may be, in seconds (default 300).
// Needs the quillmar-receiver package (receivers/node) and util-linux's flock.
'use strict';

const { Rejected, acceptSwitch, loadPublicKeyFile } = require('quillmar-receiver');

async function main(args) {
  if (args.length !== 5) throw new Error('usage: check_switch.js PUBLIC_KEY SIGNATURE true|false TIMESTAMP STATE_FILE');
  const [keyPath, signature, value, timestamp, statePath] = args;
  const warning = await acceptSwitch(await loadPublicKeyFile(keyPath), signature, value, timestamp, statePath);
  return { verdict: `accepted: ${value} at ${timestamp}`, warning };
}

main(process.argv.slice(2)).then(
  ({ verdict, warning }) => {
    console.log(verdict);
    // Accepted all the same: the state may not survive a power cut.
    if (warning !== null) console.error(`warning: ${warning}`);
  },
  (error) => {
    if (error instanceof Rejected) console.log(error.message);
    else console.error(`error: ${error.message}`);
    process.exitCode = 1;
  },
);
