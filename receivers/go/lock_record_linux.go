// SPDX-License-Identifier: ISC

//go:build linux

package receiver

import (
	"errors"
	"syscall"
)

// Linux's open file description locks; the syscall package has no names for
// them.
const (
	fOFDSetLk = 37 // F_OFD_SETLK
)

// tryRecordLock takes a write lock on the whole file that belongs to the open
// file, as flock does, and that a classic POSIX record lock (Java's
// FileChannel.lock) conflicts with, which flock never sees.
func tryRecordLock(fd int) (bool, error) {
	for {
		err := setWholeFileLock(fd, syscall.F_WRLCK)
		switch {
		case err == nil:
			return true, nil
		case errors.Is(err, syscall.EAGAIN), errors.Is(err, syscall.EACCES):
			return false, nil
		case errors.Is(err, syscall.EINTR):
			continue
		}
		return false, err
	}
}

func unlockRecord(fd int) error {
	return setWholeFileLock(fd, syscall.F_UNLCK)
}

// setWholeFileLock never waits. Start and Len 0: the whole file; Pid must be
// 0. FcntlFlock takes the 64-bit form of struct flock on 32-bit systems too.
var setWholeFileLock = func(fd int, lockType int16) error {
	return syscall.FcntlFlock(uintptr(fd), fOFDSetLk, &syscall.Flock_t{Type: lockType, Whence: 0})
}
