// SPDX-License-Identifier: ISC

//go:build unix

package receiver

import (
	"os"
	"syscall"
)

// noFollow makes an open fail on a link rather than go through it.
const noFollow = syscall.O_NOFOLLOW

// openStateFile opens the state file for reading, never through a link, and
// without waiting for a writer should a pipe have been swapped in.
func openStateFile(path string) (*os.File, error) {
	return os.OpenFile(path, os.O_RDONLY|syscall.O_NOFOLLOW|syscall.O_NONBLOCK, 0)
}

func openLockFile(path string) (*os.File, error) {
	return os.OpenFile(path, os.O_RDWR|os.O_CREATE|syscall.O_NOFOLLOW, 0o600)
}

// replaceFile renames temp over path; rename(2) replaces path in one step.
func replaceFile(temp, path string) error {
	return os.Rename(temp, path)
}

// syncFolder flushes the folder, and so the names in it, to disk.
func syncFolder(folder string) error {
	dir, err := os.Open(folder)
	if err != nil {
		return err
	}
	err = dir.Sync()
	if closeErr := dir.Close(); err == nil {
		err = closeErr
	}
	return err
}
