// SPDX-License-Identifier: ISC

//go:build darwin || dragonfly || freebsd || netbsd || openbsd

package receiver

// These systems have no open file description locks: flock alone guards the
// state here.
func tryRecordLock(int) (bool, error) { return true, nil }

func unlockRecord(int) error { return nil }
