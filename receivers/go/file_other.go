// SPDX-License-Identifier: ISC

//go:build !unix && !windows

package receiver

import "os"

// This platform has no flag against links; the Lstat before each open
// refuses a link that is already there.
const noFollow = 0

func openStateFile(path string) (*os.File, error) { return os.Open(path) }

func openLockFile(path string) (*os.File, error) {
	return os.OpenFile(path, os.O_RDWR|os.O_CREATE, 0o600)
}

func replaceFile(temp, path string) error { return os.Rename(temp, path) }

func syncFolder(string) error { return nil }
