// SPDX-License-Identifier: ISC
// Waiting for the state's lock leaves the event loop free, and without
// util-linux's flock acceptance fails with one clear error.
'use strict';

const assert = require('assert/strict');
const childProcess = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { test } = require('node:test');

const q = require('quillmar-receiver');
const { at, cases } = require('./shared');

const first = cases('switches.json')[0];

function scratch(t) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'receiver-lock-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  return folder;
}

// Another process holds the lock until its standard input closes.
function holdLock(lockPath) {
  const holder = childProcess.spawn('flock', ['-x', lockPath, 'sh', '-c', 'echo held; cat >/dev/null'], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  return new Promise((resolve) => holder.stdout.once('data', () => resolve(holder)));
}

test('a timer fires while another process holds the lock, and the switch is accepted once it lets go', async (t) => {
  const state = path.join(scratch(t), 'state');
  const key = await q.loadPublicKeyFile(at(first.key));
  const holder = await holdLock(`${state}.lock`);
  const events = [];
  const accepting = q
    .acceptSwitch(key, first.signature, first.value, first.timestamp, state, { now: first.now })
    .then(() => events.push('accepted'), (error) => events.push(`${error.code}: ${error.message}`));
  // Were the event loop blocked until the lock is free, this timer could
  // only fire after the 10 s wait had failed; it is what frees the lock.
  setTimeout(() => {
    events.push('timer');
    holder.stdin.end();
  }, 50);
  await accepting;
  assert.deepEqual(events, ['timer', 'accepted']);
  assert.equal(fs.readFileSync(state, 'ascii'), `${first.timestamp}\n`);
});

test('without the flock command: one lock error, the state untouched', async (t) => {
  const folder = scratch(t);
  const state = path.join(folder, 'state');
  const key = await q.loadPublicKeyFile(at(first.key));
  const saved = process.env.PATH;
  process.env.PATH = folder;
  try {
    await assert.rejects(
      q.acceptSwitch(key, first.signature, first.value, first.timestamp, state, { now: first.now }),
      (error) => error instanceof q.ReceiverError && error.code === 'lock' && /util-linux's flock/.test(error.message),
    );
  } finally {
    process.env.PATH = saved;
  }
  assert.equal(fs.existsSync(state), false);
  // Checking signatures needs no lock.
  await q.verifyFile(key, cases('signatures.json').find((row) => row.key === first.key && row.expect === 'valid').signature,
    at('data/release.bin'));
});
