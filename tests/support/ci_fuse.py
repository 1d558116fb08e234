#!/usr/bin/env python3
"""A case-insensitive file system for tests, the way a FAT stick or an SMB
share behaves: a passthrough FUSE file system over a backing directory that

- finds names whatever their case (x1, X1 and x1's own spelling name one file),
- keeps the case a name was created with (creating X1 where x1 exists opens
  x1; mkdir of A where a exists fails with EEXIST),
- renames case-insensitively: renaming onto another spelling of an existing
  name replaces that file, and the new entry takes the spelling given,
- refuses hard links with EPERM, as FAT does.

Usage: ci_fuse.py BACKING MOUNTPOINT   (stays in the foreground until
unmounted: `umount MOUNTPOINT`). Needs the Debian packages python3-fusepy
and fuse3, /dev/fuse, and root (or fusermount) to mount.

Caches are off (entry, attribute and negative timeouts 0) and unlinked open
files are really removed (hard_remove), so the mounted tree is the backing
tree at every moment: no stale spelling, no .fuse_hidden files.
"""

import errno
import os
import sys
import threading
import time

try:
    import fusepy as fuse  # Debian's python3-fusepy
except ImportError:
    # Another Python (a virtual environment, pyenv) than the system's.
    sys.path.append("/usr/lib/python3/dist-packages")
    import fusepy as fuse

UTIME_NOW = (1 << 30) - 1
UTIME_OMIT = (1 << 30) - 2


def fold(name):
    return name.casefold()



# Added to the inode numbers of the listing only, when the environment asks:
# a listing whose numbers are not those of a status read.
LISTING_INODE_OFFSET = 1000000 if os.environ.get("QRW5_CI_FUSE_OTHER_INODES") else 0

class CaseInsensitive(fuse.Operations):
    use_ns = True

    def __init__(self, backing):
        self.backing = os.path.realpath(backing)
        # fusepy runs single-threaded here (nothreads), the lock keeps the
        # name mapping consistent should that ever change.
        self._guard = threading.RLock()

    # -- names ----------------------------------------------------------
    def _match(self, directory, name):
        """The spelling of `name` present in the backing `directory`, or None."""
        if os.path.lexists(os.path.join(directory, name)):
            return name
        wanted = fold(name)
        try:
            for present in os.listdir(directory):
                if fold(present) == wanted:
                    return present
        except (FileNotFoundError, NotADirectoryError):
            return None
        return None

    def _real(self, path):
        """The backing path of an existing entry; raises ENOENT."""
        current = self.backing
        for part in [p for p in path.split("/") if p]:
            present = self._match(current, part)
            if present is None:
                raise fuse.FuseOSError(errno.ENOENT)
            current = os.path.join(current, present)
        return current

    def _parent_and_name(self, path):
        """(backing path of the parent, spelling of the last part as present
        or as given when absent)."""
        head, _, name = path.rstrip("/").rpartition("/")
        parent = self._real(head or "/")
        present = self._match(parent, name)
        return parent, name, present

    # -- attributes -----------------------------------------------------
    @staticmethod
    def _attrs(st):
        return {
            "st_ino": st.st_ino, "st_mode": st.st_mode, "st_nlink": st.st_nlink, "st_uid": st.st_uid,
            "st_gid": st.st_gid, "st_size": st.st_size, "st_blocks": st.st_blocks,
            "st_atime": st.st_atime_ns, "st_mtime": st.st_mtime_ns, "st_ctime": st.st_ctime_ns,
        }

    def getattr(self, path, fh=None):
        with self._guard:
            if fh is not None:
                return self._attrs(os.fstat(fh))
            return self._attrs(os.lstat(self._real(path)))

    def statfs(self, path):
        st = os.statvfs(self.backing)
        return {key: getattr(st, key) for key in (
            "f_bsize", "f_frsize", "f_blocks", "f_bfree", "f_bavail", "f_files", "f_ffree",
            "f_favail", "f_flag", "f_namemax")}

    def chmod(self, path, mode):
        with self._guard:
            os.chmod(self._real(path), mode & 0o7777)

    def chown(self, path, uid, gid):
        with self._guard:
            os.lchown(self._real(path), uid, gid)

    def utimens(self, path, times=None):
        with self._guard:
            real = self._real(path)
            if times is None:
                os.utime(real, follow_symlinks=False)
                return
            st = os.lstat(real)
            result = []
            for (sec, nsec), old in zip(times, (st.st_atime_ns, st.st_mtime_ns)):
                if nsec == UTIME_OMIT:
                    result.append(old)
                elif nsec == UTIME_NOW:
                    result.append(None)
                else:
                    result.append(sec * 1000000000 + nsec)
            if None in result:
                now = time.time_ns()
                result = [now if value is None else value for value in result]
            os.utime(real, ns=tuple(result), follow_symlinks=False)

    # -- directories ----------------------------------------------------
    def readdir(self, path, fh):
        # With the backing file's inode number, as a FAT or SMB client gives
        # one number to a file whatever the case of the name it was found by.
        with self._guard:
            real = self._real(path)
            entries = [".", ".."]
            for name in os.listdir(real):
                try:
                    st = os.lstat(os.path.join(real, name))
                except OSError:
                    continue
                # Some file systems number a name in their listing otherwise
                # than its status does (QRW5_CI_FUSE_OTHER_INODES).
                listed = st.st_ino + LISTING_INODE_OFFSET
                entries.append((name, {"st_ino": listed, "st_mode": st.st_mode}, 0))
            return entries

    def mkdir(self, path, mode):
        with self._guard:
            parent, name, present = self._parent_and_name(path)
            if present is not None:
                raise fuse.FuseOSError(errno.EEXIST)
            os.mkdir(os.path.join(parent, name), mode)

    def rmdir(self, path):
        with self._guard:
            os.rmdir(self._real(path))

    # -- files ----------------------------------------------------------
    def open(self, path, flags):
        with self._guard:
            flags &= ~(os.O_CREAT | os.O_EXCL | os.O_APPEND | os.O_NOCTTY)
            return os.open(self._real(path), flags | os.O_CLOEXEC)

    def create(self, path, mode, fi=None):
        with self._guard:
            parent, name, present = self._parent_and_name(path)
            # The kernel asks only after a lookup found nothing; another
            # spelling that appeared meanwhile is opened, as FAT would.
            target = os.path.join(parent, present if present is not None else name)
            return os.open(target, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, mode)

    def read(self, path, size, offset, fh):
        return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
        return os.pwrite(fh, data, offset)

    def truncate(self, path, length, fh=None):
        with self._guard:
            if fh is not None:
                os.ftruncate(fh, length)
            else:
                os.truncate(self._real(path), length)

    def flush(self, path, fh):
        return 0

    def fsync(self, path, datasync, fh):
        if datasync:
            os.fdatasync(fh)
        else:
            os.fsync(fh)

    def fsyncdir(self, path, datasync, fh):
        return 0

    def release(self, path, fh):
        os.close(fh)

    def unlink(self, path):
        with self._guard:
            os.unlink(self._real(path))

    def rename(self, old, new):
        with self._guard:
            source = self._real(old)
            parent, name, present = self._parent_and_name(new)
            wanted = os.path.join(parent, name)
            if present is not None:
                existing = os.path.join(parent, present)
                if existing == source:
                    # Another spelling of the same entry: only the case changes.
                    if existing != wanted:
                        os.rename(source, wanted)
                    return
                # Replaces the entry under its present spelling, then gives the
                # result the spelling asked for.
                os.rename(source, existing)
                if existing != wanted:
                    os.rename(existing, wanted)
                return
            os.rename(source, wanted)

    def link(self, target, source):
        raise fuse.FuseOSError(errno.EPERM)

    def symlink(self, target, source):
        with self._guard:
            parent, name, present = self._parent_and_name(target)
            if present is not None:
                raise fuse.FuseOSError(errno.EEXIST)
            os.symlink(source, os.path.join(parent, name))

    def readlink(self, path):
        with self._guard:
            return os.readlink(self._real(path))

    def access(self, path, amode):
        with self._guard:
            self._real(path)
        return 0


class _Fuse(fuse.FUSE):
    """fusepy folds the special UTIME_NOW and UTIME_OMIT values into a count of
    nanoseconds; the raw (seconds, nanoseconds) pairs keep them apart."""

    def utimens(self, path, buf):
        if buf:
            times = ((buf.contents.actime.tv_sec, buf.contents.actime.tv_nsec),
                     (buf.contents.modtime.tv_sec, buf.contents.modtime.tv_nsec))
        else:
            times = None
        return self.operations("utimens", path.decode(self.encoding), times)


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    backing, mountpoint = sys.argv[1:]
    _Fuse(CaseInsensitive(backing), mountpoint, foreground=True, nothreads=True,
          default_permissions=True, hard_remove=True, use_ino=True,
          entry_timeout=0, attr_timeout=0, negative_timeout=0, fsname="qrw5-ci")
    return 0


if __name__ == "__main__":
    sys.exit(main())
