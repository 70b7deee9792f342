#!/usr/bin/env node
// SPDX-License-Identifier: ISC
// Usage: check_switch.js PUBLIC_KEY SIGNATURE true|false TIMESTAMP STATE_FILE
// Exits 0 only for a validly signed switch newer than the one last accepted
// (whose time stamp STATE_FILE keeps); act on the switch only then.
// QUILLMAR_SWITCH_MAX_AGE: how old a switch may be, in seconds (default 300).
'use strict';

const { Rejected, acceptSwitch, loadPublicKey } = require('./quillmar_receiver');

const args = process.argv.slice(2);
try {
  if (args.length !== 5) throw new Error('usage: check_switch.js PUBLIC_KEY SIGNATURE true|false TIMESTAMP STATE_FILE');
  const [keyPath, signature, value, timestamp, statePath] = args;
  acceptSwitch(loadPublicKey(keyPath), signature, value, timestamp, statePath);
  console.log(`accepted: ${value} at ${timestamp}`);
} catch (error) {
  if (error instanceof Rejected) console.log(error.message);
  else console.error(`error: ${error.message}`);
  process.exitCode = 1;
}
