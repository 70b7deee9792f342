// SPDX-License-Identifier: ISC
// Checks quillmar signatures and switches with Node.js's own crypto module.
'use strict';

const crypto = require('crypto');
const fs = require('fs');
const path = require('path');

// How far a switch's time stamp may lie ahead of this machine's clock.
const CLOCK_ALLOWANCE = 300n;

// The size of r and of s in P1363 form: the byte length of the curve's order.
const HALF_SIZE = { secp224r1: 28, prime256v1: 32, secp384r1: 48, secp521r1: 66 };

// Two runs of hexadecimal digit pairs, either case, joined by one colon; a run
// may be empty (it stands for zero, which no valid signature holds).
const SIGNATURE_TEXT = /^((?:[0-9A-Fa-f]{2})*):((?:[0-9A-Fa-f]{2})*)$/;
const TIMESTAMP_TEXT = /^[1-9][0-9]{0,17}$/;

// The input is not a valid (or fresh) quillmar signature; the message says why.
class Rejected extends Error {}

function loadPublicKey(keyPath) {
  const pem = fs.readFileSync(keyPath, 'ascii');
  // Node would also take the public half of a private key: insist on the public file.
  const key = /^-----BEGIN PUBLIC KEY-----\r?$/m.test(pem) ? crypto.createPublicKey(pem) : null;
  if (key === null || key.asymmetricKeyType !== 'ec') throw new Error(`not an EC public key: ${keyPath}`);
  if (!(key.asymmetricKeyDetails.namedCurve in HALF_SIZE)) throw new Error(`not a NIST P curve: ${keyPath}`);
  return key;
}

// The IEEE P1363 form that Node verifies: r and s, each left-padded to the
// curve's size.
function signatureP1363(key, text) {
  const match = SIGNATURE_TEXT.exec(text);
  if (match === null) throw new Rejected('malformed signature text');
  const size = HALF_SIZE[key.asymmetricKeyDetails.namedCurve];
  const halves = [match[1], match[2]].map((half) => half.replace(/^0+/, ''));
  // A half too long for the curve is at least its order: never valid.
  if (halves.some((half) => half.length > 2 * size)) throw new Rejected('invalid signature');
  return Buffer.from(halves.map((half) => half.padStart(2 * size, '0')).join(''), 'hex');
}

// P-224 signs the leftmost 224 bits of the SHA-256 digest; OpenSSL under Node
// truncates the same way.
function verifyOrReject(key, text, verifier) {
  const signature = signatureP1363(key, text);
  if (!verifier.verify({ key, dsaEncoding: 'ieee-p1363' }, signature)) {
    throw new Rejected('invalid signature');
  }
}

async function checkFile(key, text, filePath) {
  const verifier = crypto.createVerify('sha256');
  for await (const chunk of fs.createReadStream(filePath)) verifier.update(chunk);
  verifyOrReject(key, text, verifier);
}

// The signed bytes: the value and the decimal time stamp, nothing between or after.
function switchMessage(value, timestamp) {
  return Buffer.from(`${value}${timestamp}`, 'ascii');
}

function checkSwitchSignature(key, text, value, timestampText) {
  if (value !== 'true' && value !== 'false') throw new Rejected('value must be true or false');
  if (!TIMESTAMP_TEXT.test(timestampText)) throw new Rejected('malformed time stamp');
  verifyOrReject(key, text, crypto.createVerify('sha256').update(switchMessage(value, timestampText)));
  return BigInt(timestampText);
}

// Why a validly signed switch must still be refused, or null to accept it.
// lastAccepted is null before the first switch.
function freshnessProblem(timestamp, lastAccepted, now) {
  if (timestamp > now + CLOCK_ALLOWANCE) return 'too far in the future';
  if (lastAccepted === null) {
    if (timestamp < now - CLOCK_ALLOWANCE) return 'too old for a first switch';
  } else if (timestamp <= lastAccepted) {
    return `not newer than the last accepted switch (${lastAccepted})`;
  }
  return null;
}

function readState(statePath) {
  let text;
  try {
    text = fs.readFileSync(statePath, 'ascii');
  } catch (error) {
    if (error.code === 'ENOENT') return null;
    throw error;
  }
  if (!/^[0-9]{1,18}\n?$/.test(text)) throw new Error(`state file does not hold a time stamp: ${statePath}`);
  return BigInt(text.trim());
}

// A crash leaves either the old or the new file, never a torn one.
function writeState(statePath, timestamp) {
  const temp = path.join(path.dirname(statePath), `.switch-state.${process.pid}`);
  const fd = fs.openSync(temp, 'w', 0o600);
  try {
    fs.writeSync(fd, `${timestamp}\n`);
    fs.fsyncSync(fd);
  } finally {
    fs.closeSync(fd);
  }
  fs.renameSync(temp, statePath);
}

// Accepts a switch only when it is signed, newer than the last one, and not
// from the future. The new time stamp is on disk before this returns, so act
// on the switch afterwards.
function acceptSwitch(key, text, value, timestampText, statePath) {
  const timestamp = checkSwitchSignature(key, text, value, timestampText);
  const now = BigInt(Math.floor(Date.now() / 1000));
  const problem = freshnessProblem(timestamp, readState(statePath), now);
  if (problem !== null) throw new Rejected(problem);
  writeState(statePath, timestamp);
}

module.exports = { Rejected, loadPublicKey, checkFile, checkSwitchSignature, freshnessProblem, acceptSwitch };
