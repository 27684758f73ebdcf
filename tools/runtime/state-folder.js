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

// The text of the open regular file `fd` from its start, `size` the size its
// stat gave; over `limit` bytes throws StateFolderError.
function readFrom(fd, size, limit, name) {
  if (size > limit) throw new StateFolderError(name + ' is over ' + limit + ' bytes');
  // Room for the size seen and one byte more, which tells a file that grew
  // since the check; it grows with such a file up to one byte over the limit.
  let buffer = Buffer.allocUnsafe(Math.min(size, limit) + 1);
  let length = 0;
  for (;;) {
    if (length === buffer.length) {
      const larger = Buffer.allocUnsafe(Math.min(buffer.length * 2, limit + 1));
      buffer.copy(larger, 0, 0, length);
      buffer = larger;
    }
    const n = fs.readSync(fd, buffer, length, buffer.length - length, length);
    length += n;
    if (length > limit) throw new StateFolderError(name + ' is over ' + limit + ' bytes');
    // A regular file reads short only at its end.
    if (n === 0 || length < buffer.length) break;
  }
  return buffer.toString('utf8', 0, length);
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
    this.kept = new Map();  // name -> { fd, dev, ino } of readKept()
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
      return readFrom(fd, st.size, limit, name);
    } finally {
      fs.closeSync(fd);
    }
  }

  // read() for a file read again and again: the file stays open from one
  // read to the next, and while its name still leads to the same file (the
  // same device and inode, which the open descriptor keeps from being
  // reused) a read costs a stat of the name and a read from the start instead
  // of an open, a stat, reads and a close. A file replaced under its name (as
  // write() does it) is opened anew; a file rewritten in place is read as it
  // is now. The answers and refusals are read()'s.
  readKept(name, limit) {
    const path = at(this.fd, name);
    let st;
    try {
      st = fs.lstatSync(path, { bigint: true });
    } catch (e) {
      this.forget(name);
      if (e.code === 'ENOENT') return null;
      throw new StateFolderError('cannot read ' + name + ': ' + e.code);
    }
    if (st.isSymbolicLink()) {
      this.forget(name);
      throw new StateFolderError(name + ' is a link');
    }
    if (!st.isFile()) {
      this.forget(name);
      throw new StateFolderError(name + ' is not a regular file');
    }
    let kept = this.kept.get(name);
    if (!kept || kept.dev !== st.dev || kept.ino !== st.ino) {
      this.forget(name);
      let fd;
      try {
        fd = fs.openSync(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
      } catch (e) {
        if (e.code === 'ENOENT') return null;
        if (e.code === 'ELOOP') throw new StateFolderError(name + ' is a link');
        throw new StateFolderError('cannot read ' + name + ': ' + e.code);
      }
      try {
        st = fs.fstatSync(fd, { bigint: true });
      } catch (e) {
        fs.closeSync(fd);
        throw e;
      }
      if (!st.isFile()) {
        fs.closeSync(fd);
        throw new StateFolderError(name + ' is not a regular file');
      }
      kept = { fd, dev: st.dev, ino: st.ino };
      this.kept.set(name, kept);
    }
    return readFrom(kept.fd, Number(st.size), limit, name);
  }

  // Closes the file readKept() keeps open under `name`, if any.
  forget(name) {
    const kept = this.kept.get(name);
    if (!kept) return;
    this.kept.delete(name);
    fs.closeSync(kept.fd);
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
