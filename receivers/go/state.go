// SPDX-License-Identifier: ISC

package receiver

import (
	"crypto/rand"
	"encoding/hex"
	"errors"
	"io"
	"io/fs"
	"os"
	"path/filepath"
	"strconv"
	"time"
)

// How long a receiver waits while another one holds the state file, and how
// often it tries again meanwhile.
var (
	lockWait = 10 * time.Second
	lockPoll = 10 * time.Millisecond
)

// stateRead runs between reading the state and writing the new one; the
// tests widen that window with it, so that receivers without the lock would
// surely judge the same state.
var stateRead = func() {}

// flushFolder flushes the state's folder after the rename; the tests make
// it fail, as a full or failing disk would.
var flushFolder = syncFolder

// The longest state file worth reading: a valid one has at most 19 bytes.
const stateLimit = 20

// acceptFresh judges a validly signed switch against the state and records
// it, all under the state's lock. The warning is that of writeState.
func acceptFresh(timestamp int64, statePath string, rule freshness) (warning string, err error) {
	if statePath == "" {
		return "", failure(CodeArgument, nil, "the state path is empty: give the path of the state file")
	}
	lock, err := lockState(statePath)
	if err != nil {
		return "", err
	}
	defer unlockState(lock)
	last, hasLast, err := readState(statePath)
	if err != nil {
		return "", err
	}
	stateRead()
	now := rule.now
	if now.IsZero() {
		now = time.Now()
	}
	if err := rule.problem(timestamp, last, hasLast, now.Unix()); err != nil {
		return "", err
	}
	return writeState(statePath, timestamp)
}

// lockState waits until this receiver alone holds the state file, and returns
// the open lock file that holds the lock. The lock is on a file of its own
// next to the state, which is replaced on every write; it is never removed,
// as removing it would let two receivers lock two different files. The
// system drops the lock when its holder ends, however it ends.
func lockState(statePath string) (*os.File, error) {
	lockPath := statePath + ".lock"
	lock, err := openLockFile(lockPath)
	if err != nil {
		return nil, failed(CodeState, err)
	}
	deadline := time.Now().Add(lockWait)
	for {
		locked, err := tryLock(lock)
		if err != nil {
			lock.Close()
			return nil, failure(CodeLock, err, "cannot lock %s: %v", lockPath, err)
		}
		if locked {
			return lock, nil
		}
		if !time.Now().Before(deadline) {
			lock.Close()
			return nil, failure(CodeLock, nil, "state file still in use after %d seconds: %s",
				int(lockWait/time.Second), statePath)
		}
		time.Sleep(lockPoll)
	}
}

func unlockState(lock *os.File) {
	// Closing drops the lock as well; unlocking first frees it at once.
	_ = unlock(lock)
	lock.Close()
}

// readState returns the last accepted time stamp; hasLast is false when there
// is no state file, before the first switch.
func readState(path string) (last int64, hasLast bool, err error) {
	info, err := os.Lstat(path)
	if errors.Is(err, fs.ErrNotExist) {
		return 0, false, nil
	}
	if err != nil {
		return 0, false, failed(CodeState, err)
	}
	if !info.Mode().IsRegular() {
		return 0, false, failure(CodeState, nil, "state file is not a regular file: %s", path)
	}
	file, err := openStateFile(path)
	if err != nil {
		return 0, false, failed(CodeState, err)
	}
	defer file.Close()
	// What was opened may have been swapped in after the look above.
	if info, err := file.Stat(); err != nil || !info.Mode().IsRegular() {
		return 0, false, failure(CodeState, err, "state file is not a regular file: %s", path)
	}
	content := make([]byte, stateLimit)
	n, err := io.ReadFull(file, content)
	if err != nil && err != io.ErrUnexpectedEOF && err != io.EOF {
		return 0, false, failed(CodeState, err)
	}
	// Bytes, not characters: only ASCII digits and one final line feed.
	if n < 2 || content[n-1] != '\n' {
		return 0, false, failure(CodeState, nil, "state file does not hold a time stamp: %s", path)
	}
	last, ok := parseTimestamp(content[:n-1])
	if !ok {
		return 0, false, failure(CodeState, nil, "state file does not hold a time stamp: %s", path)
	}
	return last, true, nil
}

// folderNotFlushed is the warning of a state renamed into place whose folder
// could not be flushed.
func folderNotFlushed(path string) string {
	return "state file saved, but its folder could not be flushed to disk: " + path
}

// writeState replaces the state file whole, or leaves it as it was and
// returns an error, with no temporary file left behind. Once the new state
// is renamed into place the write is done: a folder that cannot be opened or
// flushed afterwards gives a warning, never an error, as the state already
// holds the new time stamp.
func writeState(path string, timestamp int64) (warning string, err error) {
	absolute, err := filepath.Abs(path)
	if err != nil {
		return "", failed(CodeState, err)
	}
	folder := filepath.Dir(absolute)
	// An unpredictable name, created here and now (never through an existing
	// name or a link), mode 0600.
	random := make([]byte, 8)
	if _, err := rand.Read(random); err != nil {
		return "", failure(CodeState, err, "no random name for a temporary file: %v", err)
	}
	temp := filepath.Join(folder, ".switch-state."+hex.EncodeToString(random))
	file, err := os.OpenFile(temp, os.O_WRONLY|os.O_CREATE|os.O_EXCL|noFollow, 0o600)
	if err != nil {
		return "", failed(CodeState, err)
	}
	err = writeAndClose(file, []byte(strconv.FormatInt(timestamp, 10)+"\n"))
	if err == nil {
		err = replaceFile(temp, path)
	}
	if err != nil {
		_ = os.Remove(temp)
		return "", failed(CodeState, err)
	}
	// The rename is on disk only once the folder is.
	if err := flushFolder(folder); err != nil {
		return folderNotFlushed(path), nil
	}
	return "", nil
}

func writeAndClose(file *os.File, content []byte) error {
	_, err := file.Write(content)
	if err == nil {
		err = file.Sync()
	}
	if closeErr := file.Close(); err == nil {
		err = closeErr
	}
	return err
}
