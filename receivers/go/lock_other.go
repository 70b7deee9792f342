// SPDX-License-Identifier: ISC

//go:build !(darwin || dragonfly || freebsd || linux || netbsd || openbsd || windows)

package receiver

import (
	"errors"
	"os"
)

var errNoLocking = errors.New("no file locking on this platform")

// tryLock has no system call to use here, so AcceptSwitch refuses with
// CodeLock rather than judge without the lock.
func tryLock(*os.File) (bool, error) { return false, errNoLocking }

func unlock(*os.File) error { return errNoLocking }
