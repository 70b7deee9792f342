// SPDX-License-Identifier: ISC

//go:build windows

package receiver

import (
	"errors"
	"io/fs"
	"os"
	"syscall"
	"unsafe"
)

// Windows opens have no flag against links: the Lstat before each open
// refuses a link that is already there.
const noFollow = 0

const (
	movefileReplaceExisting = 0x1
	movefileWriteThrough    = 0x8
)

func openStateFile(path string) (*os.File, error) {
	return os.Open(path)
}

func openLockFile(path string) (*os.File, error) {
	if info, err := os.Lstat(path); err == nil && !info.Mode().IsRegular() {
		return nil, &fs.PathError{Op: "open", Path: path, Err: errors.New("not a regular file")}
	}
	return os.OpenFile(path, os.O_RDWR|os.O_CREATE, 0o600)
}

// replaceFile moves temp over path in one step, and returns only once the
// move is on disk.
func replaceFile(temp, path string) error {
	from, err := syscall.UTF16PtrFromString(temp)
	if err != nil {
		return err
	}
	to, err := syscall.UTF16PtrFromString(path)
	if err != nil {
		return err
	}
	ok, _, err := procMoveFileExW.Call(uintptr(unsafe.Pointer(from)), uintptr(unsafe.Pointer(to)),
		movefileReplaceExisting|movefileWriteThrough)
	if ok == 0 {
		return &os.LinkError{Op: "rename", Old: temp, New: path, Err: err}
	}
	return nil
}

// syncFolder has nothing left to do: replaceFile wrote the move through.
func syncFolder(string) error { return nil }
