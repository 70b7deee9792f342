// SPDX-License-Identifier: ISC
// Checks quillmar signatures and signed on/off switches with Node.js's own
// crypto module. Whatever touches a file or a lock returns a Promise and
// never blocks the event loop.
'use strict';

const childProcess = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');

// How far a switch's time stamp may lie ahead of this machine's clock, unless the caller says otherwise.
const CLOCK_ALLOWANCE = 300n;
// How old a switch may be, unless the caller or QUILLMAR_SWITCH_MAX_AGE says otherwise.
const DEFAULT_MAX_AGE = 300n;
const MAX_AGE_VARIABLE = 'QUILLMAR_SWITCH_MAX_AGE';
// How long a receiver waits, in seconds, while another one holds the state file.
const LOCK_WAIT = 10;

// The size of r and of s in P1363 form: the byte length of the curve's order.
const CURVES = {
  secp224r1: ['P-224', 28],
  prime256v1: ['P-256', 32],
  secp384r1: ['P-384', 48],
  secp521r1: ['P-521', 66],
};

// Two runs of hexadecimal digit pairs, either case, joined by one colon; a run
// may be empty (it stands for zero, which no valid signature holds). One line
// end (LF or CR LF) may follow, as a `.sig` file holds the text.
const SIGNATURE_TEXT = /^((?:[0-9A-Fa-f]{2})*):((?:[0-9A-Fa-f]{2})*)(?:\r?\n)?$/;
const TIMESTAMP_TEXT = /^[1-9][0-9]{0,17}$/;
const SECONDS_TEXT = /^(?:0|[1-9][0-9]{0,17})$/;
const TIMESTAMP_LIMIT = 10n ** 18n;
// The whole state file: a time stamp and one line feed.
const STATE_TEXT = /^[1-9][0-9]{0,17}\n$/;
const STATE_LIMIT = 20;
// Flags a platform may lack: Windows has no O_NOFOLLOW or O_DIRECTORY.
const { O_RDONLY, O_RDWR, O_WRONLY, O_CREAT, O_EXCL } = fs.constants;
const O_NOFOLLOW = fs.constants.O_NOFOLLOW ?? 0;

// Anything this package throws or rejects with; `code` names the case.
class QuillmarError extends Error {
  constructor(code, message) {
    super(message);
    this.name = new.target.name;
    this.code = code;
  }
}

// A verdict: the signature or switch is refused (malformed, invalid, stale, future, replayed).
class Rejected extends QuillmarError {}

// No verdict could be reached (key, state, lock, io, argument).
class ReceiverError extends QuillmarError {}

// A signer's public key; `curve` is 'P-224', 'P-256', 'P-384' or 'P-521'.
class PublicKey {
  #key;

  constructor(key, curve, size) {
    this.#key = key;
    this.curve = curve;
    Object.defineProperty(this, 'halfSize', { value: size });
    Object.freeze(this);
  }

  static keyOf(key) {
    if (!(key instanceof PublicKey)) throw new ReceiverError('argument', 'not a key from loadPublicKey');
    return key.#key;
  }
}

// A key file is read by the grammar every quillmar receiver shares (see
// docs/receivers.md): one PEM PUBLIC KEY block in strict base64, explanatory
// text around it but no other block, and inside it a SubjectPublicKeyInfo for
// an uncompressed point on P-224, P-256, P-384 or P-521. The PEM and the DER
// are read here, not by OpenSSL's lenient PEM reader, so that this package
// takes exactly the files the other receivers take.
const KEY_BEGIN = '-----BEGIN PUBLIC KEY-----';
const KEY_END = '-----END PUBLIC KEY-----';
const PRIVATE_KEY_LINE = /^-----BEGIN ((?:[A-Z0-9]+ )*PRIVATE KEY)-----$/;
const BASE64_LINE = /^[A-Za-z0-9+/=]+$/;
const ID_EC_PUBLIC_KEY = '2a8648ce3d0201';
// Each curve's OBJECT IDENTIFIER (content octets, in hexadecimal): its name in CURVES.
const NAMED_CURVES = {
  '2b81040021': 'secp224r1',
  '2a8648ce3d030107': 'prime256v1',
  '2b81040022': 'secp384r1',
  '2b81040023': 'secp521r1',
};
const KEY_MESSAGES = {
  noPem: 'no PUBLIC KEY in PEM form',
  otherBlock: 'more than one PEM block: a key file holds one PUBLIC KEY alone',
  badBlock: 'the PUBLIC KEY block is not strict PEM (lines of base64, then its END line)',
  notEc: 'not an EC public key',
  notOnCurves: 'not on P-224, P-256, P-384 or P-521',
  notAPoint: "not a point on the key's curve",
  // No decompression anywhere: the C library's nettle cannot, and no receiver
  // does curve arithmetic of its own.
  compressed: 'a compressed point: export the key uncompressed '
    + '(openssl pkey -pubin -in KEY -pubout -ec_conv_form uncompressed)',
};

class KeyRefused extends Error {}

function isMarker(line) {
  return line.includes('-----BEGIN') || line.includes('-----END');
}

// The DER of the file's one PUBLIC KEY block, from its text (one character a byte).
function keyBlock(text) {
  // A line ends at a line feed; a carriage return before it is part of the line end.
  const lines = text.split('\n').map((line) => (line.endsWith('\r') ? line.slice(0, -1) : line));
  const begin = lines.indexOf(KEY_BEGIN);
  if (begin < 0) {
    // A private key is the likeliest mistake: name it, and what is wanted.
    for (const line of lines) {
      const privateKey = PRIVATE_KEY_LINE.exec(line);
      if (privateKey !== null) {
        throw new KeyRefused(`a private key (${privateKey[1]}) where a PUBLIC KEY is wanted: give the signer's public.pem`);
      }
    }
    throw new KeyRefused(KEY_MESSAGES.noPem);
  }
  if (lines.slice(0, begin).some(isMarker)) throw new KeyRefused(KEY_MESSAGES.otherBlock);
  const end = lines.findIndex((line, at) => at > begin && isMarker(line));
  const body = lines.slice(begin + 1, end);
  if (end < 0 || lines[end] !== KEY_END || !body.every((line) => BASE64_LINE.test(line))) {
    throw new KeyRefused(KEY_MESSAGES.badBlock);
  }
  // Buffer's decoder passes over anything; a second encoding of the bytes shows
  // whether the text was strict base64, padding and bits beyond the last byte included.
  const base64 = body.join('');
  const der = Buffer.from(base64, 'base64');
  if (der.toString('base64') !== base64) throw new KeyRefused(KEY_MESSAGES.badBlock);
  if (lines.slice(end + 1).some(isMarker)) throw new KeyRefused(KEY_MESSAGES.otherBlock);
  return der;
}

// [tag, content, rest] of the DER element at the front; definite, minimal lengths only.
function derElement(der) {
  if (der.length < 2 || (der[0] & 0x1f) === 0x1f || der[1] === 0x80) throw new KeyRefused(KEY_MESSAGES.notEc);
  let length = der[1];
  let at = 2;
  if (length > 0x80) {
    const count = length - 0x80;
    if (count > 4 || der.length < 2 + count || der[2] === 0) throw new KeyRefused(KEY_MESSAGES.notEc);
    length = der.subarray(2, 2 + count).reduce((sum, byte) => sum * 256 + byte, 0);
    at = 2 + count;
    if (length < 0x80) throw new KeyRefused(KEY_MESSAGES.notEc);
  }
  if (der.length - at < length) throw new KeyRefused(KEY_MESSAGES.notEc);
  return [der[0], der.subarray(at, at + length), der.subarray(at + length)];
}

function derExpect(tag, der) {
  const [found, content, rest] = derElement(der);
  if (found !== tag) throw new KeyRefused(KEY_MESSAGES.notEc);
  return [content, rest];
}

// SubjectPublicKeyInfo { AlgorithmIdentifier { id-ecPublicKey, namedCurve },
// BIT STRING { 0 unused bits, 04 X Y } }, with nothing after it.
function keyOfDer(der) {
  const [info, rest] = derExpect(0x30, der);
  const [algorithm, afterAlgorithm] = derExpect(0x30, info);
  const [bits, afterBits] = derExpect(0x03, afterAlgorithm);
  const [oid, afterOid] = derExpect(0x06, algorithm);
  let parameters = null;
  let afterParameters = afterOid;
  if (afterOid.length > 0) {
    const [tag, content, remaining] = derElement(afterOid);
    parameters = { tag, content: content.toString('hex') };
    afterParameters = remaining;
  }
  if (rest.length > 0 || afterBits.length > 0 || afterParameters.length > 0 || oid.toString('hex') !== ID_EC_PUBLIC_KEY) {
    throw new KeyRefused(KEY_MESSAGES.notEc);
  }
  const name = parameters !== null && parameters.tag === 0x06 ? NAMED_CURVES[parameters.content] : undefined;
  if (name === undefined) throw new KeyRefused(KEY_MESSAGES.notOnCurves);
  const [curve, size] = CURVES[name];
  if (bits.length === 0 || bits[0] !== 0) throw new KeyRefused(KEY_MESSAGES.notAPoint);
  const point = bits.subarray(1);
  if (point.length === 1 + size && (point[0] === 2 || point[0] === 3)) throw new KeyRefused(KEY_MESSAGES.compressed);
  if (point.length !== 1 + 2 * size || point[0] !== 4) throw new KeyRefused(KEY_MESSAGES.notAPoint);
  let key;
  try {
    key = crypto.createPublicKey({ key: der, format: 'der', type: 'spki' });
  } catch {
    throw new KeyRefused(KEY_MESSAGES.notAPoint);
  }
  return new PublicKey(key, curve, size);
}

// NAME, when given, is the file the PEM text came from, for the messages.
function publicKeyFromPem(pem, name) {
  if (typeof pem !== 'string' && !Buffer.isBuffer(pem) && !(pem instanceof Uint8Array)) {
    throw new ReceiverError('key', 'a key is PEM text or bytes');
  }
  try {
    return keyOfDer(keyBlock(Buffer.from(pem).toString('latin1')));
  } catch (error) {
    if (!(error instanceof KeyRefused)) throw error;
    throw new ReceiverError('key', name ? `${error.message}: ${name}` : error.message);
  }
}

function loadPublicKey(pem) {
  return publicKeyFromPem(pem, '');
}

async function loadPublicKeyFile(keyPath) {
  let pem;
  try {
    pem = await fs.promises.readFile(keyPath);
  } catch (error) {
    throw new ReceiverError('key', error.message);
  }
  return publicKeyFromPem(pem, String(keyPath));
}

// The IEEE P1363 form that Node verifies: r and s, each left-padded to the
// curve's size. Checks the key too, so that nothing is read for a bad call.
function signatureP1363(key, text) {
  const size = PublicKey.keyOf(key) && key.halfSize;
  const match = typeof text === 'string' ? SIGNATURE_TEXT.exec(text) : null;
  if (match === null) throw new Rejected('malformed', 'malformed signature text');
  const halves = [match[1], match[2]].map((half) => half.replace(/^0+/, ''));
  // A half too long for the curve is at least its order: never valid.
  if (halves.some((half) => half.length > 2 * size)) return null;
  return Buffer.from(halves.map((half) => half.padStart(2 * size, '0')).join(''), 'hex');
}

// P-224 signs the leftmost 224 bits of the SHA-256 digest; OpenSSL under Node
// truncates the same way.
function verifyOrReject(key, signature, verifier) {
  if (signature === null || !verifier.verify({ key: PublicKey.keyOf(key), dsaEncoding: 'ieee-p1363' }, signature)) {
    throw new Rejected('invalid', 'invalid signature');
  }
}

function isBytes(data) {
  return data instanceof Uint8Array;
}

function verifyBytes(key, text, data) {
  const signature = signatureP1363(key, text);
  if (!isBytes(data)) {
    throw new ReceiverError('argument', `data must be a Buffer or Uint8Array, not ${typeof data}: `
      + 'encode the text, or read the file without an encoding');
  }
  verifyOrReject(key, signature, crypto.createVerify('sha256').update(data));
}

async function verifyStream(key, text, readable) {
  const signature = signatureP1363(key, text);
  if (readable === null || typeof readable !== 'object' || typeof readable[Symbol.asyncIterator] !== 'function') {
    throw new ReceiverError('argument', 'not a readable stream');
  }
  const verifier = crypto.createVerify('sha256');
  try {
    for await (const chunk of readable) {
      if (!isBytes(chunk)) throw new ReceiverError('argument', 'the stream gives text, not bytes: set no encoding');
      verifier.update(chunk);
    }
  } catch (error) {
    if (error instanceof QuillmarError) throw error;
    throw new ReceiverError('io', error.message);
  }
  verifyOrReject(key, signature, verifier);
}

async function verifyFile(key, text, filePath) {
  signatureP1363(key, text);
  let stream;
  try {
    stream = fs.createReadStream(filePath);
  } catch (error) {
    throw new ReceiverError('argument', error.message);
  }
  return verifyStream(key, text, stream);
}

function timestampValue(timestamp) {
  if (typeof timestamp === 'string' && TIMESTAMP_TEXT.test(timestamp)) return BigInt(timestamp);
  if (typeof timestamp === 'number' && Number.isSafeInteger(timestamp) && timestamp >= 1) return BigInt(timestamp);
  if (typeof timestamp === 'bigint' && timestamp >= 1n && timestamp < TIMESTAMP_LIMIT) return timestamp;
  throw new Rejected('malformed', 'malformed time stamp');
}

function signedTimestamp(key, text, value, timestamp) {
  if (value !== 'true' && value !== 'false') throw new Rejected('malformed', 'value must be true or false');
  const seconds = timestampValue(timestamp);
  const signature = signatureP1363(key, text);
  // The signed bytes: the value and the decimal time stamp, nothing between or after.
  verifyOrReject(key, signature, crypto.createVerify('sha256').update(`${value}${seconds}`, 'ascii'));
  return seconds;
}

// Returns when the switch is validly signed; says nothing about its freshness.
function checkSwitch(key, text, value, timestamp) {
  signedTimestamp(key, text, value, timestamp);
}

function defaultMaxAge() {
  const setting = process.env[MAX_AGE_VARIABLE] ?? String(DEFAULT_MAX_AGE);
  if (!SECONDS_TEXT.test(setting)) {
    throw new ReceiverError('argument', `${MAX_AGE_VARIABLE} is not a number of seconds: '${setting}'`);
  }
  return BigInt(setting);
}

function seconds(name, value) {
  const whole = (typeof value === 'number' && Number.isSafeInteger(value)) || typeof value === 'bigint';
  if (!whole || value < 0) throw new ReceiverError('argument', `${name} must be a whole number of seconds, 0 or more`);
  return BigInt(value);
}

// Why a validly signed switch must still be refused, or null to accept it.
// lastAccepted is null before the first switch.
function freshnessProblem(timestamp, lastAccepted, now, maxAge, clockAllowance) {
  if (timestamp > now + clockAllowance) return new Rejected('future', 'too far in the future');
  if (lastAccepted !== null && timestamp <= lastAccepted) {
    return new Rejected('replayed', `not newer than the last accepted switch (${lastAccepted})`);
  }
  if (timestamp < now - maxAge) return new Rejected('stale', 'too old');
  return null;
}

// util-linux's flock takes the lock on our descriptor (its fd 3): the lock
// belongs to the open file, which this process shares, so it stays held after
// flock exits, until this process closes the descriptor or dies. Node has no
// flock(2) of its own; the child runs while the event loop goes on.
function flockChild(fd) {
  return new Promise((resolve) => {
    let stderr = '';
    const child = childProcess.spawn('flock', ['-x', '-w', String(LOCK_WAIT), '3'], {
      stdio: ['ignore', 'ignore', 'pipe', fd],
      windowsHide: true,
    });
    child.stderr.on('data', (chunk) => {
      stderr += chunk;
    });
    child.on('error', (error) => resolve({ error }));
    child.on('close', (status) => resolve({ status, stderr: stderr.trim() }));
  });
}

// Waits until this process alone holds the state file and returns the handle
// that holds the lock. The lock is on a file of its own next to the state,
// which is replaced on every write; it is never removed, as removing it would
// let two receivers lock two different files.
async function lockState(statePath) {
  let handle;
  try {
    handle = await fs.promises.open(`${statePath}.lock`, O_RDWR | O_CREAT | O_NOFOLLOW, 0o600);
  } catch (error) {
    throw new ReceiverError('state', `cannot open the state's lock file: ${error.message}`);
  }
  const { error, status, stderr } = await flockChild(handle.fd);
  if (error === undefined && status === 0) return handle;
  await handle.close();
  if (error !== undefined) {
    throw new ReceiverError('lock', `cannot lock the state file without util-linux's flock command (${error.message})`);
  }
  if (status === 1) throw new ReceiverError('lock', `state file still in use after ${LOCK_WAIT} seconds: ${statePath}`);
  throw new ReceiverError('lock', `cannot lock the state file: flock ${stderr || `exited with ${status}`}`);
}

async function readState(statePath) {
  const stat = await fs.promises.lstat(statePath).catch((error) => {
    if (error.code === 'ENOENT') return null;
    throw error;
  });
  if (stat === null) return null;
  if (!stat.isFile()) throw new ReceiverError('state', `state file is not a regular file: ${statePath}`);
  const handle = await fs.promises.open(statePath, O_RDONLY | O_NOFOLLOW);
  const content = Buffer.alloc(STATE_LIMIT);
  let length = 0;
  try {
    for (let n; length < STATE_LIMIT && (n = (await handle.read(content, length, STATE_LIMIT - length)).bytesRead) > 0; ) {
      length += n;
    }
  } finally {
    await handle.close();
  }
  // latin1 maps each byte to one character, so the pattern sees the bytes as they are.
  const text = content.toString('latin1', 0, length);
  if (!STATE_TEXT.test(text)) throw new ReceiverError('state', `state file does not hold a time stamp: ${statePath}`);
  return BigInt(text.slice(0, -1));
}

// The rename is on disk only once the folder is. Windows cannot open a folder
// this way; there the rename is flushed with the file system.
async function syncFolder(folder) {
  if (fs.constants.O_DIRECTORY === undefined) return;
  const directory = await fs.promises.open(folder, O_RDONLY | fs.constants.O_DIRECTORY);
  try {
    await directory.sync();
  } finally {
    await directory.close();
  }
}

// The warning of a state renamed into place whose folder could not be flushed.
function folderNotFlushed(statePath) {
  return `state file saved, but its folder could not be flushed to disk: ${statePath}`;
}

// Replaces the state file whole, or leaves it as it was and throws. Once the
// new state is renamed into place the write is done: a folder that cannot be
// opened or flushed afterwards gives a warning (or null), never a throw, as
// the state already holds the new time stamp.
async function writeState(statePath, timestamp) {
  const folder = path.dirname(statePath);
  // An unpredictable name, created here (never through a link), mode 0600.
  const temp = path.join(folder, `.switch-state.${crypto.randomBytes(8).toString('hex')}`);
  const handle = await fs.promises.open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0o600);
  try {
    try {
      await handle.writeFile(`${timestamp}\n`, 'ascii');
      await handle.sync();
    } finally {
      await handle.close();
    }
    await fs.promises.rename(temp, statePath);
  } catch (error) {
    // The error that matters is the one being thrown.
    await fs.promises.unlink(temp).catch(() => {});
    throw error;
  }
  return syncFolder(folder).then(
    () => null,
    () => folderNotFlushed(statePath),
  );
}

// Accepts a switch only when it is signed, newer than the last one, neither
// too old nor from the future. The new time stamp is on disk before the
// Promise resolves, so act on the switch afterwards. It resolves to null, or
// to a warning to log when the state's folder could not be flushed after the
// rename; whatever rejects leaves the old state.
async function acceptSwitch(key, text, value, timestamp, statePath, options = {}) {
  const switchTime = signedTimestamp(key, text, value, timestamp);
  const { maxAge, clockAllowance, now } = options ?? {};
  const oldest = maxAge === undefined ? defaultMaxAge() : seconds('maxAge', maxAge);
  const allowance = clockAllowance === undefined ? CLOCK_ALLOWANCE : seconds('clockAllowance', clockAllowance);
  const clock = now === undefined ? BigInt(Math.floor(Date.now() / 1000)) : seconds('now', now);
  if (typeof statePath !== 'string') {
    throw new ReceiverError('argument', `the state path must be text, not ${typeof statePath}`);
  }
  if (statePath === '') throw new ReceiverError('argument', 'the state path is empty: give the path of the state file');
  const lock = await lockState(statePath);
  try {
    const problem = freshnessProblem(switchTime, await readState(statePath), clock, oldest, allowance);
    if (problem !== null) throw problem;
    return await writeState(statePath, switchTime);
  } catch (error) {
    if (error instanceof QuillmarError) throw error;
    throw new ReceiverError('state', error.message);
  } finally {
    // The lock goes with the descriptor however the close ends, and a switch
    // already recorded must not turn into a rejection here.
    await lock.close().catch(() => {});
  }
}

const version = '1.1.0';

// Names only, one a line: Node's reader of CommonJS exports (cjs-module-lexer)
// sees exactly this form, so that an ES module can import each one by name.
module.exports = {
  QuillmarError,
  Rejected,
  ReceiverError,
  PublicKey,
  loadPublicKey,
  loadPublicKeyFile,
  verifyBytes,
  verifyStream,
  verifyFile,
  checkSwitch,
  acceptSwitch,
  version,
};
