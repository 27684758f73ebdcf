// Stand-in for the runtime's state script: reads or advances the revocation
// token that the runtime keeps in $ORVANES_KOVREL_HOME, and answers one JSON
// object on standard output:
//   {"version":1,"revocationToken":"none" | lower-case UUID version 4}
//
//   embedded-state.js read-revocation     the current token ("none" when none was recorded)
//   embedded-state.js record-revocation   records a new revocation and answers its token
//
// Exit status 0 with the answer; 1 with a reason on standard error.
'use strict';

const path = require('path');
const crypto = require('crypto');
// Beside this script in the runtime's bin folder: the checked, descriptor-held state folder.
const { StateFolder } = require(path.join(__dirname, 'state-folder.js'));

const tokenPattern = /^(?:none|[a-f0-9]{8}-[a-f0-9]{4}-4[a-f0-9]{3}-[89ab][a-f0-9]{3}-[a-f0-9]{12})$/;
// The largest revocation record read: the record itself is some 60 bytes.
const kRecordLimit = 4096;

function fail(why) {
  process.stderr.write('embedded-state: ' + why + '\n');
  process.exit(1);
}

const home = process.env.ORVANES_KOVREL_HOME;
const operation = process.argv[2];
if (!home || !path.isAbsolute(home)) fail('ORVANES_KOVREL_HOME must be an absolute path');
if (process.argv.length !== 3 || (operation !== 'read-revocation' && operation !== 'record-revocation')) {
  fail('usage: embedded-state.js read-revocation|record-revocation');
}

let folder;
try {
  folder = new StateFolder(home);
} catch (e) {
  fail('the state folder is refused: ' + e.message);
}
const file = 'revocation.json';

function current() {
  let text;
  try {
    text = folder.read(file, kRecordLimit);
  } catch (e) {
    fail('cannot read ' + file + ' in ' + home + ': ' + e.message);
  }
  if (text === null) return 'none';
  let token;
  try {
    token = JSON.parse(text).revocationToken;
  } catch (e) {
    fail('unreadable revocation state in ' + file);
  }
  if (typeof token !== 'string' || !tokenPattern.test(token)) fail('bad revocation token in ' + file);
  return token;
}

let token;
if (operation === 'read-revocation') {
  token = current();
} else {
  token = crypto.randomUUID();
  try {
    folder.write(file, JSON.stringify({ revocationToken: token }));
  } catch (e) {
    fail('cannot record the revocation: ' + e.message);
  }
}
process.stdout.write(JSON.stringify({ version: 1, revocationToken: token }));
