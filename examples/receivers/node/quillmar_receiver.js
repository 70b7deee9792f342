// SPDX-License-Identifier: ISC
// Checks quillmar signatures and switches with Node.js's own crypto module.
'use strict';

const childProcess = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');

// How far a switch's time stamp may lie ahead of this machine's clock.
const CLOCK_ALLOWANCE = 300n;
// How old a switch may be, unless QUILLMAR_SWITCH_MAX_AGE says otherwise.
const DEFAULT_MAX_AGE = 300;
// How long a receiver waits, in seconds, while another one holds the state file.
const LOCK_WAIT = 10;

// The size of r and of s in P1363 form: the byte length of the curve's order.
const HALF_SIZE = { secp224r1: 28, prime256v1: 32, secp384r1: 48, secp521r1: 66 };

// Two runs of hexadecimal digit pairs, either case, joined by one colon; a run
// may be empty (it stands for zero, which no valid signature holds).
const SIGNATURE_TEXT = /^((?:[0-9A-Fa-f]{2})*):((?:[0-9A-Fa-f]{2})*)$/;
const TIMESTAMP_TEXT = /^[1-9][0-9]{0,17}$/;
const SECONDS_TEXT = /^(?:0|[1-9][0-9]{0,17})$/;
// The whole state file: a time stamp and one line feed.
const STATE_TEXT = /^[1-9][0-9]{0,17}\n$/;
const STATE_LIMIT = 20;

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

function maxAge() {
  const text = process.env.QUILLMAR_SWITCH_MAX_AGE ?? String(DEFAULT_MAX_AGE);
  if (!SECONDS_TEXT.test(text)) throw new Error(`QUILLMAR_SWITCH_MAX_AGE is not a number of seconds: '${text}'`);
  return BigInt(text);
}

// Why a validly signed switch must still be refused, or null to accept it.
// lastAccepted is null before the first switch.
function freshnessProblem(timestamp, lastAccepted, now, oldestAge) {
  if (timestamp > now + CLOCK_ALLOWANCE) return 'too far in the future';
  if (lastAccepted !== null && timestamp <= lastAccepted) {
    return `not newer than the last accepted switch (${lastAccepted})`;
  }
  if (timestamp < now - oldestAge) return 'too old';
  return null;
}

// Waits until this process alone holds the state file and returns the
// descriptor that holds the lock. The lock is on a file of its own next to the
// state, which is replaced on every write; it is never removed, as removing it
// would let two receivers lock two different files. Node has no flock(2), so
// util-linux's flock takes the lock on our descriptor (its fd 3): the lock
// belongs to the open file, which this process shares, so it stays held after
// flock exits, until this process closes the descriptor or dies.
function lockState(statePath) {
  const { O_RDWR, O_CREAT, O_NOFOLLOW } = fs.constants;
  const fd = fs.openSync(`${statePath}.lock`, O_RDWR | O_CREAT | O_NOFOLLOW, 0o600);
  const locker = childProcess.spawnSync('flock', ['-x', '-w', String(LOCK_WAIT), '3'], {
    stdio: ['ignore', 'ignore', 'pipe', fd],
  });
  if (locker.status !== 0) {
    fs.closeSync(fd);
    if (locker.error) throw new Error(`cannot run flock: ${locker.error.message}`);
    throw new Error(`state file still in use after ${LOCK_WAIT} seconds: ${statePath}`);
  }
  return fd;
}

function readState(statePath) {
  const stat = fs.lstatSync(statePath, { throwIfNoEntry: false });
  if (stat === undefined) return null;
  if (!stat.isFile()) throw new Error(`state file is not a regular file: ${statePath}`);
  const fd = fs.openSync(statePath, fs.constants.O_RDONLY | fs.constants.O_NOFOLLOW);
  const content = Buffer.alloc(STATE_LIMIT);
  let length = 0;
  try {
    for (let n; length < STATE_LIMIT && (n = fs.readSync(fd, content, length, STATE_LIMIT - length)) > 0; ) length += n;
  } finally {
    fs.closeSync(fd);
  }
  // latin1 maps each byte to one character, so the pattern sees the bytes as they are.
  const text = content.toString('latin1', 0, length);
  if (!STATE_TEXT.test(text)) throw new Error(`state file does not hold a time stamp: ${statePath}`);
  return BigInt(text.slice(0, -1));
}

// Replaces the state file whole, or leaves it as it was and throws.
function writeState(statePath, timestamp) {
  const { O_WRONLY, O_CREAT, O_EXCL, O_NOFOLLOW, O_RDONLY, O_DIRECTORY } = fs.constants;
  const folder = path.dirname(statePath);
  // An unpredictable name, created here (never through a link), mode 0600.
  const temp = path.join(folder, `.switch-state.${crypto.randomBytes(8).toString('hex')}`);
  const fd = fs.openSync(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0o600);
  try {
    try {
      const content = Buffer.from(`${timestamp}\n`, 'ascii');
      for (let written = 0; written < content.length; ) written += fs.writeSync(fd, content, written);
      fs.fsyncSync(fd);
    } finally {
      fs.closeSync(fd);
    }
    fs.renameSync(temp, statePath);
  } catch (error) {
    try {
      fs.unlinkSync(temp);
    } catch {
      // Nothing more to do: the error that matters is the one being thrown.
    }
    throw error;
  }
  // The rename is on disk only once the folder is.
  const directory = fs.openSync(folder, O_RDONLY | O_DIRECTORY);
  try {
    fs.fsyncSync(directory);
  } finally {
    fs.closeSync(directory);
  }
}

// Accepts a switch only when it is signed, newer than the last one, neither
// too old nor from the future. The new time stamp is on disk before this
// returns, so act on the switch afterwards.
function acceptSwitch(key, text, value, timestampText, statePath) {
  const timestamp = checkSwitchSignature(key, text, value, timestampText);
  const oldestAge = maxAge();
  const lock = lockState(statePath);
  try {
    const now = BigInt(Math.floor(Date.now() / 1000));
    const problem = freshnessProblem(timestamp, readState(statePath), now, oldestAge);
    if (problem !== null) throw new Rejected(problem);
    writeState(statePath, timestamp);
  } finally {
    fs.closeSync(lock);
  }
}

module.exports = { Rejected, loadPublicKey, checkFile, checkSwitchSignature, freshnessProblem, acceptSwitch };
