// SPDX-License-Identifier: ISC
// The shared cases in receivers/testdata, which every receiver package judges alike.
'use strict';

const fs = require('fs');
const path = require('path');

const TESTDATA = path.join(__dirname, '..', '..', 'testdata');

const at = (relative) => path.join(TESTDATA, relative);
const cases = (table) => JSON.parse(fs.readFileSync(at(table), 'utf8')).cases;

// A safe integer as a number, a larger one as a bigint, as JSON would give them.
function timestampOf(row) {
  if (row.timestamp_type === 'text') return row.timestamp;
  if (row.timestamp_type === 'float') return Number(row.timestamp);
  const value = BigInt(row.timestamp);
  return Number.isSafeInteger(Number(value)) && BigInt(Number(value)) === value ? Number(value) : value;
}

// A state_cases.json state, with its placeholders filled in for the switch's time stamp.
function stateBytes(text, timestamp) {
  if (text === null) return null;
  const filled = text
    .replaceAll('{older}', String(timestamp - 100))
    .replaceAll('{switch-1}', String(timestamp - 1))
    .replaceAll('{switch}', String(timestamp));
  return Buffer.from(filled, 'latin1');
}

module.exports = { at, cases, timestampOf, stateBytes };
