// SPDX-License-Identifier: ISC
// What a user of the installed package meets first: every name of the type
// declarations exists at run time and imports by name from an ES module, and
// the README's samples run as printed.
'use strict';

const assert = require('assert/strict');
const childProcess = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { test } = require('node:test');

const q = require('quillmar-receiver');
const { at } = require('./shared');

// The installed package and the npm project it is installed in: an ES
// module finds the package only through node_modules (NODE_PATH is for require).
const PACKAGE = path.dirname(require.resolve('quillmar-receiver/package.json'));
const PROJECT = path.resolve(PACKAGE, '..', '..');

// A folder inside the npm project, removed after the test.
function projectFolder(t) {
  const folder = fs.mkdtempSync(path.join(PROJECT, 'test-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  return folder;
}

function node(args, cwd) {
  return childProcess.spawnSync(process.execPath, args, { cwd, encoding: 'utf8', env: { PATH: process.env.PATH } });
}

// name: 'class' | 'function' | 'const', as index.d.ts declares it.
function declaredNames() {
  const declarations = fs.readFileSync(path.join(PACKAGE, 'index.d.ts'), 'utf8');
  const names = new Map();
  for (const [, kind, name] of declarations.matchAll(/^export (?:declare )?(class|function|const) (\w+)/gm)) {
    names.set(name, kind);
  }
  return names;
}

test('the type declarations name exactly what the package exports, each of its kind', () => {
  const declared = declaredNames();
  assert.deepEqual([...declared.keys()].sort(), Object.keys(q).sort());
  for (const [name, kind] of declared) {
    assert.equal(typeof q[name], kind === 'const' ? 'string' : 'function', name);
    if (kind === 'class') assert.match(Function.prototype.toString.call(q[name]), /^class /, name);
  }
});

test('an ES module imports every declared name by name, the same objects as require gives', (t) => {
  const folder = projectFolder(t);
  const names = [...declaredNames().keys()];
  fs.writeFileSync(path.join(folder, 'names.mjs'), [
    `import { ${names.join(', ')} } from 'quillmar-receiver';`,
    "import receiver from 'quillmar-receiver';",
    "import { createRequire } from 'module';",
    "const required = createRequire(import.meta.url)('quillmar-receiver');",
    `const imported = { ${names.join(', ')} };`,
    'const differ = Object.keys(imported).filter((name) => imported[name] !== required[name]);',
    'if (receiver !== required || differ.length > 0) throw new Error(`not the same: ${differ}`);',
    'console.log(Object.keys(imported).length);',
  ].join('\n'));
  const run = node(['names.mjs'], folder);
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout, `${names.length}\n`);
});

// The signature text `quillmar` prints, for bytes signed with a private key of the test data.
function sign(privateKey, bytes) {
  const p1363 = crypto.sign('sha256', bytes, { key: privateKey, dsaEncoding: 'ieee-p1363' });
  const half = p1363.length / 2;
  return `${p1363.subarray(0, half).toString('hex')}:${p1363.subarray(half).toString('hex')}`;
}

test("the README's samples run as printed", (t) => {
  const readme = fs.readFileSync(path.join(PACKAGE, 'README.md'), 'utf8');
  const samples = [...readme.matchAll(/^```js\n\/\/ (\S+)\n(.*?)^```$/gms)].map(([, name, body]) => [name, body]);
  assert.deepEqual(samples.map(([name]) => name), ['check.js', 'switch.mjs']);
  const folder = projectFolder(t);
  for (const [name, body] of samples) fs.writeFileSync(path.join(folder, name), `// ${name}\n${body}`);
  fs.copyFileSync(at('keys/p256.pem'), path.join(folder, 'public.pem'));
  const privateKey = fs.readFileSync(at('keys/private-p256.pem'));
  const release = fs.readFileSync(at('data/release.bin'));
  fs.writeFileSync(path.join(folder, 'release.tar.gz'), release);
  fs.writeFileSync(path.join(folder, 'release.tar.gz.sig'), `${sign(privateKey, release)}\n`);

  let run = node(['check.js'], folder);
  assert.deepEqual([run.status, run.stdout, run.stderr], [0, 'release.tar.gz is genuine\n', '']);
  fs.appendFileSync(path.join(folder, 'release.tar.gz'), 'x');
  run = node(['check.js'], folder);
  assert.deepEqual([run.status, run.stderr], [1, 'Rejected invalid: invalid signature\n']);

  const timestamp = String(Math.floor(Date.now() / 1000));
  const signature = sign(privateKey, Buffer.from(`false${timestamp}`));
  run = node(['switch.mjs', signature, 'false', timestamp], folder);
  assert.deepEqual([run.status, run.stdout, run.stderr], [0, `accepted: false at ${timestamp}\n`, '']);
  assert.equal(fs.readFileSync(path.join(folder, 'switch-state'), 'ascii'), `${timestamp}\n`);
  run = node(['switch.mjs', signature, 'false', timestamp], folder);
  assert.equal(run.status, 1);
  assert.match(run.stderr, /not newer than the last accepted switch/);
});
