// SPDX-License-Identifier: ISC
// The package judges every shared case as the contract says, whichever way the data comes.
'use strict';

const assert = require('assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { Readable } = require('stream');
const { test } = require('node:test');

const q = require('quillmar-receiver');
const { at, cases, timestampOf, stateBytes } = require('./shared');

// 'valid', or [code, message] of the QuillmarError thrown; anything else fails the test.
async function outcome(call) {
  try {
    await call();
  } catch (error) {
    if (!(error instanceof q.QuillmarError)) throw error;
    return [error.code, error.message];
  }
  return ['valid', null];
}

const readOrNull = (file) => (fs.existsSync(file) ? fs.readFileSync(file) : null);

function scratch(t) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'receiver-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  return folder;
}

function putState(folder, state, content) {
  for (const name of fs.readdirSync(folder)) fs.rmSync(path.join(folder, name));
  if (content !== null) fs.writeFileSync(state, content);
}

test('keys from bytes and from files', async () => {
  for (const row of cases('keys.json')) {
    const fromFile = await outcome(() => q.loadPublicKeyFile(at(row.key)));
    assert.equal(fromFile[0], row.expect, row.name);
    if ('message' in row) assert.equal(fromFile[1], `${row.message}: ${at(row.key)}`, row.name);
    if (fs.existsSync(at(row.key))) {
      const fromBytes = await outcome(() => q.loadPublicKey(fs.readFileSync(at(row.key))));
      assert.equal(fromBytes[0], row.expect, row.name);
      if ('message' in row) assert.equal(fromBytes[1], row.message, row.name);
    }
  }
  assert.equal(q.loadPublicKey(fs.readFileSync(at('keys/p384.pem'), 'ascii')).curve, 'P-384');
  assert.equal((await outcome(() => q.loadPublicKey(42)))[0], 'key');
});

test('bytes, streams and files agree with the table', async () => {
  for (const row of cases('signatures.json')) {
    const key = await q.loadPublicKeyFile(at(row.key));
    const data = fs.readFileSync(at(row.data));
    const ways = {
      bytes: () => q.verifyBytes(key, row.signature, data),
      stream: () => q.verifyStream(key, row.signature, fs.createReadStream(at(row.data))),
      'stream of small chunks': () => q.verifyStream(key, row.signature, Readable.from([data.subarray(0, 7), data.subarray(7)])),
      file: () => q.verifyFile(key, row.signature, at(row.data)),
    };
    for (const [way, call] of Object.entries(ways)) {
      assert.equal((await outcome(call))[0], row.expect, `${row.name} (${way})`);
    }
  }
});

test('data that cannot be read, and arguments of the wrong kind', async (t) => {
  const folder = scratch(t);
  const key = await q.loadPublicKeyFile(at('keys/p256.pem'));
  const signature = cases('signatures.json').find((row) => row.key === 'keys/p256.pem').signature;
  for (const [name, call, code] of [
    ['missing file', () => q.verifyFile(key, signature, path.join(folder, 'missing')), 'io'],
    ['a folder', () => q.verifyFile(key, signature, folder), 'io'],
    ['a stream of text', () => q.verifyStream(key, signature, Readable.from(['text'])), 'argument'],
    ['no stream at all', () => q.verifyStream(key, signature, 'text'), 'argument'],
    ['text as data', () => q.verifyBytes(key, signature, 'text'), 'argument'],
    ['not a key', () => q.verifyBytes({}, signature, Buffer.alloc(0)), 'argument'],
    ['a signature that is not text', () => q.verifyBytes(key, Buffer.from('00:00'), Buffer.alloc(0)), 'malformed'],
  ]) {
    assert.equal((await outcome(call))[0], code, name);
  }
});

test('switches: check and accept agree with the table', async (t) => {
  const folder = scratch(t);
  const state = path.join(folder, 'state');
  const saved = process.env.QUILLMAR_SWITCH_MAX_AGE;
  delete process.env.QUILLMAR_SWITCH_MAX_AGE;
  t.after(() => saved !== undefined && (process.env.QUILLMAR_SWITCH_MAX_AGE = saved));
  for (const table of cases('switches.json')) {
    // A JavaScript number cannot tell 1797525650.0 from 1797525650: the table says what that gives.
    const row = { ...table, ...table.javascript };
    if ('javascript' in table) delete row.message;
    const key = await q.loadPublicKeyFile(at(row.key));
    const timestamp = timestampOf(row);
    const checked = await outcome(() => q.checkSwitch(key, row.signature, row.value, timestamp));
    assert.equal(checked[0], row.check, row.name);
    const before = row.state === null ? null : Buffer.from(row.state, 'latin1');
    putState(folder, state, before);
    const options = { now: row.now };
    if ('max_age' in row) options.maxAge = row.max_age;
    if ('clock_allowance' in row) options.clockAllowance = row.clock_allowance;
    const accepted = await outcome(() => q.acceptSwitch(key, row.signature, row.value, timestamp, state, options));
    assert.equal(accepted[0], row.accept, row.name);
    if ('message' in row) {
      assert.equal(accepted[1], row.message, row.name);
      if (row.check !== 'valid') assert.equal(checked[1], row.message, row.name);
    }
    const after = row.accept === 'valid' ? Buffer.from(`${BigInt(timestamp)}\n`) : before;
    assert.deepEqual(readOrNull(state), after, row.name);
    assert.deepEqual(fs.readdirSync(folder).filter((name) => name.startsWith('.switch-state')), [], row.name);
  }
});

// The first switch of the table, its key, and a state path in a folder of its own.
async function firstSwitch(t) {
  const folder = scratch(t);
  const first = cases('switches.json')[0];
  const key = await q.loadPublicKeyFile(at(first.key));
  return { folder, state: path.join(folder, 'state'), first, key, timestamp: Number(first.timestamp) };
}

test('state files', async (t) => {
  const { folder, state, first, key, timestamp } = await firstSwitch(t);
  for (const row of cases('state_cases.json')) {
    const before = stateBytes(row.state, timestamp);
    putState(folder, state, before);
    const got = await outcome(() => q.acceptSwitch(key, first.signature, first.value, timestamp, state, { now: first.now }));
    assert.equal(got[0], row.expect, row.name);
    assert.deepEqual(readOrNull(state), row.expect === 'valid' ? Buffer.from(`${timestamp}\n`) : before, row.name);
  }
});

test('a flush that fails rejects before the rename and resolves to a warning after it', async (t) => {
  const { folder, state, first, key, timestamp } = await firstSwitch(t);
  const accept = () => q.acceptSwitch(key, first.signature, first.value, timestamp, state, { now: first.now });
  const { open } = fs.promises;
  t.after(() => (fs.promises.open = open));
  for (const atFolder of [false, true]) {
    putState(folder, state, null);
    // The folder's flush, or the temporary file's, fails.
    fs.promises.open = async (...args) => {
      const handle = await open(...args);
      if ((args[0] === folder) === atFolder) handle.sync = async () => { throw new Error('EIO: i/o error, fsync'); };
      return handle;
    };
    if (atFolder) {
      // The state holds the new time stamp: accepted, with the warning to log.
      assert.equal(await accept(), `state file saved, but its folder could not be flushed to disk: ${state}`);
      assert.deepEqual(readOrNull(state), Buffer.from(`${timestamp}\n`));
    } else {
      assert.equal((await outcome(accept))[0], 'state');
      assert.equal(readOrNull(state), null);
    }
    fs.promises.open = open;
    assert.deepEqual(fs.readdirSync(folder).filter((name) => name.startsWith('.switch-state')), []);
  }
  putState(folder, state, null);
  assert.equal(await accept(), null);
});

test('the shared table of wrong parameters', async (t) => {
  const folder = scratch(t);
  const first = cases('switches.json')[0];
  const key = await q.loadPublicKeyFile(at(first.key));
  const signature = cases('signatures.json').find((row) => row.key === first.key).signature;
  const cwd = process.cwd();
  // A relative state path is in the working folder: nothing may appear there.
  process.chdir(folder);
  t.after(() => process.chdir(cwd));
  for (const row of cases('arguments.json')) {
    let got;
    if (row.call === 'accept_switch') {
      got = await outcome(() => q.acceptSwitch(key, first.signature, first.value, first.timestamp, row.state_path,
        { now: first.now }));
    } else {
      got = await outcome(() => q.verifyBytes(key, signature, 'some text'));
      assert.match(got[1], /must be a Buffer or Uint8Array, not string/, row.name);
    }
    assert.equal(got[0], row.expect, row.name);
    if ('message' in row) assert.equal(got[1], row.message, row.name);
  }
  assert.deepEqual(fs.readdirSync(folder), []);
});

test('JavaScript values that are no time stamp', async () => {
  const first = cases('switches.json')[0];
  const key = await q.loadPublicKeyFile(at(first.key));
  const ts = Number(first.timestamp);
  for (const [name, timestamp] of [
    ['a fraction', ts + 0.5],
    ['beyond the safe integers', 2 ** 53],
    ['NaN', NaN],
    ['true', true],
    ['null', null],
    ['a number object', new Number(ts)], // eslint-disable-line no-new-wrappers
  ]) {
    assert.deepEqual(await outcome(() => q.checkSwitch(key, first.signature, first.value, timestamp)), ['malformed', 'malformed time stamp'], name);
  }
  assert.deepEqual(await outcome(() => q.checkSwitch(key, first.signature, first.value, BigInt(ts))), ['valid', null]);
});

test('maximum age from the environment only when not given', async (t) => {
  const folder = scratch(t);
  const state = path.join(folder, 'state');
  const first = cases('switches.json')[0];
  const key = await q.loadPublicKeyFile(at(first.key));
  const saved = process.env.QUILLMAR_SWITCH_MAX_AGE;
  t.after(() => (saved === undefined ? delete process.env.QUILLMAR_SWITCH_MAX_AGE : (process.env.QUILLMAR_SWITCH_MAX_AGE = saved)));
  const hourOld = Number(first.timestamp) + 3600;
  for (const [name, setting, options, code] of [
    ['default', undefined, {}, 'stale'],
    ['two hours from the environment', '7200', {}, 'valid'],
    ['the option wins over the environment', '7200', { maxAge: 300 }, 'stale'],
    ['a bad setting, unused when the option is given', 'five', { maxAge: 7200 }, 'valid'],
    ['a bad setting', 'five', {}, 'argument'],
    ['a leading zero', '0300', {}, 'argument'],
    ['maxAge as text', undefined, { maxAge: '300' }, 'argument'],
    ['maxAge a fraction', undefined, { maxAge: 1.5 }, 'argument'],
  ]) {
    putState(folder, state, null);
    if (setting === undefined) delete process.env.QUILLMAR_SWITCH_MAX_AGE;
    else process.env.QUILLMAR_SWITCH_MAX_AGE = setting;
    const got = await outcome(() => q.acceptSwitch(key, first.signature, first.value, first.timestamp, state, { now: hourOld, ...options }));
    assert.equal(got[0], code, name);
  }
});

test('nothing but the two kinds escapes', async (t) => {
  const folder = scratch(t);
  const first = cases('switches.json')[0];
  const key = await q.loadPublicKeyFile(at(first.key));
  const accept = (statePath, options) => q.acceptSwitch(key, first.signature, first.value, first.timestamp, statePath, options);
  for (const [name, call, code] of [
    ['a state path with a zero byte', () => accept(path.join(folder, 'st\0ate')), 'state'],
    ['a state path that is no text', () => accept(42), 'argument'],
    ['a state folder that does not exist', () => accept(path.join(folder, 'no', 'state')), 'state'],
    ['now as text', () => accept(path.join(folder, 'state'), { now: '1' }), 'argument'],
    ['a key path with a zero byte', () => q.loadPublicKeyFile('key\0.pem'), 'key'],
    ['a data path with a zero byte', () => q.verifyFile(key, first.signature, 'd\0'), 'argument'],
    ['a value that is no text', () => q.checkSwitch(key, first.signature, null, 1), 'malformed'],
  ]) {
    assert.equal((await outcome(call))[0], code, name);
  }
});

test('two kinds of error under one base, and the version', () => {
  assert.ok(new q.Rejected('invalid', 'x') instanceof q.QuillmarError);
  assert.ok(new q.ReceiverError('key', 'x') instanceof q.QuillmarError);
  assert.ok(!(new q.Rejected('invalid', 'x') instanceof q.ReceiverError));
  assert.equal(q.version, require('quillmar-receiver/package.json').version);
});
