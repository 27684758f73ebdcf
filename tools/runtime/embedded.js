// Stand-in for the runtime's embedded script: the service writes one JSON
// request per line on standard input and reads one reply line per request,
// with the request's "version" and "id", on standard output. The end of
// standard input ends the script.
//
// Its state, a small pretend connection, lives in $ORVANES_KOVREL_HOME/state.json:
//   state        "offline", "connecting" or "connected"
//   deviceId     set while connected
//   attemptId    the connect attempt under way
//   permissions  the four permissions, "granted" once requested
//   account      the last account params of "updateAccount"
// Test knobs in the same file: "keepAlive" true makes "lifecycleStatus" answer
// active while offline; "silent" lists operations that are never answered;
// "exitDelay" (milliseconds) makes the script linger that long after the end of
// its input, with $ORVANES_KOVREL_HOME/runtime.exiting holding its pid
// meanwhile; "logRequests" true appends the "operation" and "id" of every
// request read, answered or not, as one JSON line to
// $ORVANES_KOVREL_HOME/requests.log; "replyDelay" maps operations to a delay
// (milliseconds) before their answer; "held" lists operations whose answer waits
// until the file no longer lists them; "failing" lists operations answered with
// the error "unavailable" (nothing of theirs is kept). The script writes its pid to
// $ORVANES_KOVREL_HOME/runtime.pid.
//
// The folder is opened once, at the start, after the checks of state-folder.js,
// and every file in it is read and written through that descriptor. A folder
// that fails the checks ends the script at once (status 1, the reason on
// standard error), before it reads a request.
'use strict';

const crypto = require('crypto');
const path = require('path');
const readline = require('readline');
const { StateFolder } = require(path.join(__dirname, 'state-folder.js'));

// The largest state file read back (the script's own writes are far smaller).
const kStateLimit = 1 << 20;

const home = process.env.ORVANES_KOVREL_HOME;
let folder = null;
if (home) {
  try {
    folder = new StateFolder(home);
  } catch (e) {
    process.stderr.write('embedded: the state folder is refused: ' + e.message + '\n');
    process.exit(1);
  }
}

function load() {
  const fresh = {
    state: 'offline',
    deviceId: null,
    attemptId: null,
    permissions: {
      accessibility: 'not_determined',
      screen_recording: 'not_determined',
      full_disk_access: 'not_determined',
      automation: 'not_determined',
    },
    account: null,
  };
  if (!folder) return fresh;
  try {
    // Read for every request (the test knobs may change between two), so it
    // stays open between reads.
    const text = folder.readKept('state.json', kStateLimit);
    return text === null ? fresh : Object.assign(fresh, JSON.parse(text));
  } catch (e) {
    return fresh;
  }
}

let s = load();

function save() {
  if (folder) folder.write('state.json', JSON.stringify(s));
}

if (folder) {
  try {
    folder.write('runtime.pid', String(process.pid));
  } catch (e) {}
}

function status() {
  return {
    state: s.state,
    deviceId: s.deviceId,
    permissions: s.permissions,
    api: process.env.ORVANES_KOVREL_API || null,
  };
}

class RuntimeError extends Error {
  constructor(code) {
    super(code);
    this.code = code;
  }
}

const operations = {
  status: () => status(),
  beginConnect: (params) => {
    if (s.state === 'connected') return status();
    s.state = 'connecting';
    // The page names its own attempt; a later completeConnect repeats it.
    s.attemptId = params && typeof params.attemptId === 'string' ? params.attemptId : crypto.randomUUID();
    save();
    return Object.assign(status(), { attemptId: s.attemptId, pairingCode: 'KOVR-3L4Q' });
  },
  completeConnect: (params) => {
    if (s.state !== 'connecting' || params.attemptId !== s.attemptId) {
      throw new RuntimeError('pairing_pending');
    }
    s.state = 'connected';
    s.attemptId = null;
    s.deviceId = crypto.randomUUID();
    save();
    return status();
  },
  cancelConnect: () => {
    if (s.state === 'connecting') {
      s.state = 'offline';
      s.attemptId = null;
      save();
    }
    return status();
  },
  disconnect: () => {
    s.state = 'offline';
    s.deviceId = null;
    s.attemptId = null;
    save();
    return status();
  },
  requestPermission: (params) => {
    if (!Object.prototype.hasOwnProperty.call(s.permissions, params.permission)) {
      throw new RuntimeError('invalid_request');
    }
    s.permissions[params.permission] = 'granted';
    save();
    return status();
  },
  updateAccount: (params) => {
    s.account = params;
    save();
    return { accepted: true };
  },
  listPersonalAgents: () => ({ agents: [] }),
  openAgentLogin: () => {
    throw new RuntimeError('agent_login_unavailable');
  },
  cancelAgentLogin: () => ({ cancelled: true }),
  detach: () => ({ detached: true }),
  lifecycleStatus: () => ({ active: s.state === 'connected' || s.keepAlive === true }),
};

function reply(message) {
  process.stdout.write(JSON.stringify(message) + '\n');
}

const input = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
input.on('line', (line) => {
  let request;
  try {
    request = JSON.parse(line);
  } catch (e) {
    return;
  }
  if (!request || typeof request !== 'object' || typeof request.id !== 'string') return;
  s = load();
  const operation = request.operation;
  if (s.logRequests === true && folder) {
    try {
      folder.append('requests.log', JSON.stringify({ operation, id: request.id }) + '\n');
    } catch (e) {}
  }
  if (Array.isArray(s.silent) && s.silent.includes(operation)) return;
  const handler = Object.prototype.hasOwnProperty.call(operations, operation) ? operations[operation] : null;
  const base = { version: request.version, id: request.id };
  const answer = () => {
    try {
      if (!handler) throw new RuntimeError('invalid_request');
      if (Array.isArray(s.failing) && s.failing.includes(operation)) throw new RuntimeError('unavailable');
      reply(Object.assign(base, { result: handler(request.params || {}) }));
    } catch (e) {
      const code = e instanceof RuntimeError ? e.code : 'unavailable';
      reply(Object.assign(base, { error: { code, message: code } }));
    }
  };
  const delay = s.replyDelay && typeof s.replyDelay === 'object' ? s.replyDelay[operation] : undefined;
  const isHeld = (state) => Array.isArray(state.held) && state.held.includes(operation);
  if (isHeld(s)) {
    const timer = setInterval(() => {
      if (!isHeld(load())) {
        clearInterval(timer);
        answer();
      }
    }, 20);
  } else if (typeof delay === 'number' && delay > 0) {
    setTimeout(answer, delay);
  } else {
    answer();
  }
});
input.on('close', () => {
  s = load();
  const delay = s.exitDelay;
  if (!folder || typeof delay !== 'number' || !(delay > 0)) process.exit(0);
  try {
    folder.write('runtime.exiting', String(process.pid));
  } catch (e) {}
  setTimeout(() => {
    try {
      folder.remove('runtime.exiting');
    } catch (e) {}
    process.exit(0);
  }, delay);
});
