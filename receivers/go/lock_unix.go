// SPDX-License-Identifier: ISC

//go:build darwin || dragonfly || freebsd || linux || netbsd || openbsd

package receiver

import (
	"errors"
	"os"
	"syscall"
)

// tryLock takes an exclusive flock(2) on the file, or reports that another
// open file holds it. The lock belongs to this open file: another open of the
// same file, in this process or any other, has to wait.
func tryLock(file *os.File) (bool, error) {
	for {
		err := syscall.Flock(int(file.Fd()), syscall.LOCK_EX|syscall.LOCK_NB)
		switch {
		case err == nil:
			return true, nil
		case errors.Is(err, syscall.EWOULDBLOCK):
			return false, nil
		case errors.Is(err, syscall.EINTR):
			continue
		}
		return false, err
	}
}

func unlock(file *os.File) error {
	return syscall.Flock(int(file.Fd()), syscall.LOCK_UN)
}
