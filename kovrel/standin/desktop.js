// Stand-in for the runtime's controls script. It speaks the controls line
// protocol: one command word per line on standard input ("status", "connect",
// "pause", "permissions"), one JSON line {"status": {...}} per answer on
// standard output.
//
// The connection it pretends to run: "connect" starts a pairing with an approval
// page and a code; the pairing is approved after a few status requests and the
// computer is then "connected"; "pause" cancels a pairing or pauses the
// connection; "permissions" asks for the computer permissions, which are granted
// on the next status request.
//
// Test knobs (environment):
//   KOVREL_STANDIN_LOG          file that receives "pid N" at start, then every command
//                               word and every SIGTERM, one a line
//   KOVREL_STANDIN_STATE        the state to start in (default "offline")
//   KOVREL_STANDIN_APPROVE_AFTER  status requests until a pairing is approved (3)
//   KOVREL_STANDIN_STUBBORN=1   ignore SIGTERM and the end of standard input
'use strict';

const fs = require('fs');

const approvalOrigin = process.env.KOVREL_STANDIN_ORIGIN || '@VELMIRO_PRODUCTION_WEB_ORIGIN@';
const logFile = process.env.KOVREL_STANDIN_LOG;
const approveAfter = Number.parseInt(process.env.KOVREL_STANDIN_APPROVE_AFTER ?? '3', 10);
const stubborn = process.env.KOVREL_STANDIN_STUBBORN === '1';

let connection = process.env.KOVREL_STANDIN_STATE || 'offline';
let pairing = null;
let pairingPolls = 0;
let permissionsAsked = false;
let permissions = {
  accessibility: 'not_determined',
  screen_recording: 'not_determined',
  full_disk_access: 'not_determined',
  automation: 'not_determined',
};
let deviceId = null;

function newCode() {
  const letters = 'ABCDEFGHJKLMNPQRSTUVWXYZ23456789';
  let code = '';
  for (let i = 0; i < 8; i++) {
    if (i === 4) code += '-';
    code += letters[Math.floor(Math.random() * letters.length)];
  }
  return code;
}

function statusObject() {
  const status = { connection, permissions };
  if (deviceId) status.deviceId = deviceId;
  if (pairing) status.pairing = pairing;
  return status;
}

function answer(extra) {
  process.stdout.write(JSON.stringify({ status: Object.assign(statusObject(), extra) }) + '\n');
}

function handle(word) {
  log(word);
  switch (word) {
    case 'status':
      if (connection === 'pairing' && ++pairingPolls >= approveAfter) {
        connection = 'connected';
        pairing = null;
        deviceId = 'device-' + Math.random().toString(16).slice(2, 10);
      }
      if (permissionsAsked) {
        permissionsAsked = false;
        for (const name of Object.keys(permissions)) permissions[name] = 'granted';
      }
      return answer();
    case 'connect': {
      if (connection === 'connected') return answer();
      const code = newCode();
      connection = 'pairing';
      pairingPolls = 0;
      pairing = {
        code,
        url: approvalOrigin + '/computer/approve?code=' + encodeURIComponent(code),
      };
      return answer();
    }
    case 'pause':
      if (connection === 'pairing') {
        connection = 'offline';
      } else {
        connection = 'paused';
      }
      pairing = null;
      return answer();
    case 'permissions':
      if (connection !== 'connected' && connection !== 'connecting' &&
          connection !== 'reconnecting') {
        return answer({ error: 'Connect this computer before asking for permissions.' });
      }
      permissionsAsked = true;
      return answer();
    default:
      process.stdout.write(JSON.stringify({ error: 'unknown command', command: word }) + '\n');
  }
}

function log(line) {
  if (logFile) fs.appendFileSync(logFile, line + '\n');
}
log('pid ' + process.pid);
process.on('SIGTERM', () => {
  log('SIGTERM');
  if (!stubborn) process.exit(143);
});

let pending = '';
process.stdin.setEncoding('utf8');
process.stdin.on('data', (chunk) => {
  pending += chunk;
  let newline;
  while ((newline = pending.indexOf('\n')) >= 0) {
    const word = pending.slice(0, newline).trim();
    pending = pending.slice(newline + 1);
    if (word) handle(word);
  }
});
process.stdin.on('end', () => {
  if (!stubborn) process.exit(0);
});
if (stubborn) setInterval(() => {}, 1000);
