// The runtime's state folder ($ORVANES_KOVREL_HOME), opened once by
// descriptor and used only through it.
//
// The folder is walked from the root one folder at a time, each opened through
// the descriptor of the one before (/proc/self/fd/N/NAME, never following a
// link), with the checks the service and the app make before they hand the
// folder over: every folder on the way is a real directory of this user or of
// root, writable by no one else unless sticky; the state folder itself is this
// user's and private (0700). Every read and write afterwards goes through the
// folder's descriptor (/proc/self/fd/N/FILE): a folder renamed, or replaced by
// a link, after the check cannot redirect one.
'use strict';

const fs = require('fs');
const crypto = require('crypto');

const { O_RDONLY, O_WRONLY, O_CREAT, O_EXCL, O_APPEND, O_DIRECTORY, O_NOFOLLOW, O_NONBLOCK } = fs.constants;
const O_PATH = 0o10000000;  // Linux: a descriptor for walking and fstat only

class StateFolderError extends Error {}

function writeAll(fd, text) {
  const bytes = Buffer.from(text, 'utf8');
  for (let done = 0; done < bytes.length; ) done += fs.writeSync(fd, bytes, done, bytes.length - done);
}

function at(fd, name) {
  return '/proc/self/fd/' + fd + '/' + name;
}

function checkOnTheWay(fd, shown) {
  const st = fs.fstatSync(fd);
  if (!st.isDirectory()) throw new StateFolderError('not a real directory: ' + shown);
  if (st.uid !== process.geteuid() && st.uid !== 0) throw new StateFolderError('not owned by this user or root: ' + shown);
  if ((st.mode & 0o022) !== 0 && (st.mode & 0o1000) === 0) throw new StateFolderError('writable by others: ' + shown);
}

class StateFolder {
  // Throws StateFolderError with the reason when the folder fails a check.
  constructor(folder) {
    if (typeof folder !== 'string' || !folder.startsWith('/')) throw new StateFolderError('not an absolute path: ' + folder);
    const parts = folder.split('/').filter((part) => part !== '' && part !== '.');
    if (parts.length === 0 || parts.includes('..')) throw new StateFolderError('not a plain path: ' + folder);
    let fd = fs.openSync('/', O_PATH | O_DIRECTORY);
    let shown = '';
    try {
      checkOnTheWay(fd, '/');
      parts.forEach((part, i) => {
        const last = i === parts.length - 1;
        shown += '/' + part;
        let next;
        try {
          next = fs.openSync(at(fd, part), (last ? O_RDONLY : O_PATH) | O_DIRECTORY | O_NOFOLLOW);
        } catch (e) {
          if (e.code === 'ELOOP' || e.code === 'ENOTDIR') throw new StateFolderError('not a real directory: ' + shown);
          throw new StateFolderError('cannot open ' + shown + ': ' + e.code);
        }
        fs.closeSync(fd);
        fd = next;
        if (!last) checkOnTheWay(fd, shown);
      });
      const st = fs.fstatSync(fd);
      if (st.uid !== process.geteuid()) throw new StateFolderError('not owned by this user: ' + shown);
      if ((st.mode & 0o7777) !== 0o700) fs.fchmodSync(fd, 0o700);
    } catch (e) {
      fs.closeSync(fd);
      throw e;
    }
    this.fd = fd;
    this.path = folder;
  }

  // The text of a regular file of the folder, at most `limit` bytes; null when
  // there is none. Throws StateFolderError for anything else (a link, a device,
  // a file over the limit).
  read(name, limit) {
    let fd;
    try {
      // Non-blocking: a FIFO put in the file's place cannot hold the read.
      fd = fs.openSync(at(this.fd, name), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    } catch (e) {
      if (e.code === 'ENOENT') return null;
      if (e.code === 'ELOOP') throw new StateFolderError(name + ' is a link');
      throw new StateFolderError('cannot read ' + name + ': ' + e.code);
    }
    try {
      const st = fs.fstatSync(fd);
      if (!st.isFile()) throw new StateFolderError(name + ' is not a regular file');
      if (st.size > limit) throw new StateFolderError(name + ' is over ' + limit + ' bytes');
      // Room for the size seen and one byte more, which tells a file that grew
      // since the check; it grows with such a file up to one byte over the limit.
      let buffer = Buffer.allocUnsafe(Math.min(st.size, limit) + 1);
      let length = 0;
      for (;;) {
        if (length === buffer.length) {
          const larger = Buffer.allocUnsafe(Math.min(buffer.length * 2, limit + 1));
          buffer.copy(larger, 0, 0, length);
          buffer = larger;
        }
        const n = fs.readSync(fd, buffer, length, buffer.length - length, null);
        if (n === 0) break;
        length += n;
        if (length > limit) throw new StateFolderError(name + ' is over ' + limit + ' bytes');
      }
      return buffer.toString('utf8', 0, length);
    } finally {
      fs.closeSync(fd);
    }
  }

  // Replaces a file of the folder at once (a fresh temporary file, renamed
  // into place); a failed write leaves neither it nor a temporary file behind.
  write(name, text) {
    const temp = name + '.' + process.pid + '.' + crypto.randomBytes(6).toString('hex') + '.tmp';
    let created = false;
    try {
      const fd = fs.openSync(at(this.fd, temp), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0o600);
      created = true;
      try {
        writeAll(fd, text);
      } finally {
        fs.closeSync(fd);
      }
      fs.renameSync(at(this.fd, temp), at(this.fd, name));
    } catch (e) {
      if (created) {
        try {
          fs.unlinkSync(at(this.fd, temp));
        } catch (ignored) {}
      }
      throw e;
    }
  }

  append(name, text) {
    const fd = fs.openSync(at(this.fd, name), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0o600);
    try {
      writeAll(fd, text);
    } finally {
      fs.closeSync(fd);
    }
  }

  remove(name) {
    fs.unlinkSync(at(this.fd, name));
  }
}

module.exports = { StateFolder, StateFolderError };
