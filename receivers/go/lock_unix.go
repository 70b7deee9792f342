// SPDX-License-Identifier: ISC

//go:build darwin || dragonfly || freebsd || linux || netbsd || openbsd

package receiver

import (
	"errors"
	"os"
	"syscall"
)

// tryLock takes an exclusive flock(2) on the file and then, where the system
// has one, a record lock on the whole file (see lock_record_linux.go), or
// reports that another open file holds either. Both belong to this open file:
// another open of the same file, in this process or any other, has to wait.
// flock comes first, as every receiver takes them; without the record lock
// flock goes back, so that no two receivers each hold one and wait for the
// other.
func tryLock(file *os.File) (bool, error) {
	fd := int(file.Fd())
	for {
		err := syscall.Flock(fd, syscall.LOCK_EX|syscall.LOCK_NB)
		switch {
		case err == nil:
		case errors.Is(err, syscall.EWOULDBLOCK):
			return false, nil
		case errors.Is(err, syscall.EINTR):
			continue
		default:
			return false, err
		}
		break
	}
	locked, err := tryRecordLock(fd)
	if !locked || err != nil {
		_ = syscall.Flock(fd, syscall.LOCK_UN)
	}
	return locked, err
}

func unlock(file *os.File) error {
	fd := int(file.Fd())
	err := unlockRecord(fd)
	if flockErr := syscall.Flock(fd, syscall.LOCK_UN); err == nil {
		err = flockErr
	}
	return err
}
