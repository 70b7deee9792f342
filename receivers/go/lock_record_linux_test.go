// SPDX-License-Identifier: ISC

package receiver

import (
	"errors"
	"os"
	"path/filepath"
	"syscall"
	"testing"
	"time"
)

// The state's lock against a receiver that takes a record lock rather than
// flock: Java's FileChannel.lock takes a classic POSIX record lock.

// otherOpen opens the lock file on its own, as another receiver would.
func otherOpen(t *testing.T, state string) int {
	t.Helper()
	fd, err := syscall.Open(state+".lock", syscall.O_RDWR|syscall.O_CREAT|syscall.O_CLOEXEC, 0o600)
	if err != nil {
		t.Fatal(err)
	}
	t.Cleanup(func() { syscall.Close(fd) })
	return fd
}

func wholeFileWriteLock(fd, command int) error {
	return syscall.FcntlFlock(uintptr(fd), command, &syscall.Flock_t{Type: syscall.F_WRLCK})
}

func isLockError(err error) bool {
	var problem *ReceiverError
	return errors.As(err, &problem) && problem.Code == CodeLock
}

func TestAHeldLockIsFlockAndAWholeFileRecordLock(t *testing.T) {
	state := filepath.Join(t.TempDir(), "state")
	held, err := lockState(state)
	if err != nil {
		t.Fatal(err)
	}
	other := otherOpen(t, state)
	if err := syscall.Flock(other, syscall.LOCK_EX|syscall.LOCK_NB); !errors.Is(err, syscall.EWOULDBLOCK) {
		t.Errorf("flock beside the holder: %v", err)
	}
	if err := wholeFileWriteLock(other, fOFDSetLk); !errors.Is(err, syscall.EAGAIN) {
		t.Errorf("open file description lock beside the holder: %v", err)
	}
	// A classic record lock conflicts with it even in this process.
	if err := wholeFileWriteLock(other, syscall.F_SETLK); !errors.Is(err, syscall.EAGAIN) &&
		!errors.Is(err, syscall.EACCES) {
		t.Errorf("classic record lock beside the holder: %v", err)
	}
	unlockState(held)
	// Both went with the holder.
	if err := syscall.Flock(other, syscall.LOCK_EX|syscall.LOCK_NB); err != nil {
		t.Errorf("flock after the holder: %v", err)
	}
	if err := wholeFileWriteLock(other, fOFDSetLk); err != nil {
		t.Errorf("record lock after the holder: %v", err)
	}
}

func TestARecordLockHeldElsewhereIsALockErrorAfterTheWait(t *testing.T) {
	defer func(wait time.Duration) { lockWait = wait }(lockWait)
	lockWait = 200 * time.Millisecond
	first := loadSwitches(t)[0]
	key := mustKey(t, first.Key)
	for _, held := range []struct {
		name    string
		command int
	}{{"open file description lock", fOFDSetLk}, {"classic record lock", syscall.F_SETLK}} {
		t.Run(held.name, func(t *testing.T) {
			state := filepath.Join(t.TempDir(), "state")
			if err := wholeFileWriteLock(otherOpen(t, state), held.command); err != nil {
				t.Fatal(err)
			}
			if err := first.accept(key, state); !isLockError(err) {
				t.Errorf("got %v, want a ReceiverError with code %s", err, CodeLock)
			}
			if _, err := os.Lstat(state); !errors.Is(err, os.ErrNotExist) {
				t.Errorf("state written while locked: %v", err)
			}
		})
	}
}

func TestAFailingRecordLockIsALockError(t *testing.T) {
	defer func(set func(int, int16) error) { setWholeFileLock = set }(setWholeFileLock)
	setWholeFileLock = func(int, int16) error { return syscall.ENOLCK }
	first := loadSwitches(t)[0]
	state := filepath.Join(t.TempDir(), "state")
	if err := first.accept(mustKey(t, first.Key), state); !isLockError(err) {
		t.Errorf("got %v, want a ReceiverError with code %s", err, CodeLock)
	}
	if _, err := os.Lstat(state); !errors.Is(err, os.ErrNotExist) {
		t.Errorf("state written without the lock: %v", err)
	}
}
