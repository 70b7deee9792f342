// SPDX-License-Identifier: ISC

package receiver

import (
	"bytes"
	"errors"
	"fmt"
	"os"
	"os/exec"
	"path/filepath"
	"sort"
	"strconv"
	"strings"
	"sync"
	"testing"
	"time"
)

func TestAFolderNotFlushedAfterTheRenameIsAWarningBesideTheAcceptance(t *testing.T) {
	defer func(hook func(string) error) { flushFolder = hook }(flushFolder)
	flushFolder = func(string) error { return errors.New("sync: input/output error") }
	first := loadSwitches(t)[0]
	key := mustKey(t, first.Key)
	state := filepath.Join(t.TempDir(), "state")
	var warnings []string
	opts := &SwitchOptions{Now: time.Unix(first.Now, 0), OnWarning: func(w string) { warnings = append(warnings, w) }}
	if err := AcceptSwitch(key, first.Signature, first.Value, first.Timestamp, state, opts); err != nil {
		t.Fatalf("refused: %v", err)
	}
	want := []string{"state file saved, but its folder could not be flushed to disk: " + state}
	if fmt.Sprint(warnings) != fmt.Sprint(want) {
		t.Errorf("warnings %q, want %q", warnings, want)
	}
	// The state holds the new time stamp, so the same switch again is replayed.
	if got, err := os.ReadFile(state); err != nil || string(got) != first.Timestamp+"\n" {
		t.Errorf("state %q (%v), want the switch's time stamp", got, err)
	}
	// Without a callback the switch is accepted all the same.
	other := filepath.Join(t.TempDir(), "state")
	if err := AcceptSwitch(key, first.Signature, first.Value, first.Timestamp, other, &SwitchOptions{Now: opts.Now}); err != nil {
		t.Errorf("refused without a callback: %v", err)
	}
}

func TestStateFiles(t *testing.T) {
	var cases []struct {
		Name   string
		State  *string
		Expect string
	}
	loadCases(t, "state_cases.json", &cases)
	first := loadSwitches(t)[0]
	key, timestamp := mustKey(t, first.Key), first.integer()
	for _, c := range cases {
		state := filepath.Join(t.TempDir(), "state")
		var before []byte
		if c.State != nil {
			text := strings.NewReplacer("{older}", strconv.FormatInt(timestamp-100, 10),
				"{switch-1}", strconv.FormatInt(timestamp-1, 10), "{switch}", first.Timestamp).Replace(*c.State)
			before = stateBytes(text)
			writeFile(t, state, before)
		}
		err := first.accept(key, state)
		if got := outcome(err); got != c.Expect {
			t.Errorf("%s: %s (%v), want %s", c.Name, got, err, c.Expect)
		}
		after := before
		if c.Expect == "valid" {
			after = []byte(first.Timestamp + "\n")
		}
		if got := readOrNil(t, state); !bytes.Equal(got, after) {
			t.Errorf("%s: state %q, want %q", c.Name, got, after)
		}
		assertNoLeftovers(t, filepath.Dir(state))
	}
}

// expectOneAcceptance checks the outcomes of receivers that judged one switch
// at once: one accepted it, every other saw it as the last accepted.
func expectOneAcceptance(t *testing.T, outcomes []string, state string, timestamp string) {
	t.Helper()
	sort.Strings(outcomes)
	want := []string{CodeReplayed}
	for len(want) < len(outcomes) {
		want = append(want, CodeReplayed)
	}
	want[len(want)-1] = "valid"
	if fmt.Sprint(outcomes) != fmt.Sprint(want) {
		t.Errorf("outcomes %v, want one valid and the rest %s", outcomes, CodeReplayed)
	}
	if got := string(readOrNil(t, state)); got != timestamp+"\n" {
		t.Errorf("state %q, want %q", got, timestamp+"\n")
	}
	assertNoLeftovers(t, filepath.Dir(state))
}

// slowJudge keeps every receiver between reading and writing the state for
// a while, as a busy machine might.
func slowJudge() { time.Sleep(50 * time.Millisecond) }

func TestGoroutinesAcceptASwitchOnce(t *testing.T) {
	defer func(hook func()) { stateRead = hook }(stateRead)
	stateRead = slowJudge
	first := loadSwitches(t)[0]
	key := mustKey(t, first.Key)
	for _, before := range []string{"", strconv.FormatInt(first.integer()-60, 10) + "\n"} {
		state := filepath.Join(t.TempDir(), "state")
		if before != "" {
			writeFile(t, state, []byte(before))
		}
		outcomes := make([]string, 8)
		var start, done sync.WaitGroup
		start.Add(1)
		for i := range outcomes {
			done.Add(1)
			go func(i int) {
				defer done.Done()
				start.Wait()
				outcomes[i] = outcome(first.accept(key, state))
			}(i)
		}
		start.Done()
		done.Wait()
		expectOneAcceptance(t, outcomes, state, first.Timestamp)
	}
}

// The processes of TestProcessesAcceptASwitchOnce run this test program again
// with these variables set.
const (
	helperState = "QUILLMAR_RECEIVER_HELPER_STATE"
	helperGo    = "QUILLMAR_RECEIVER_HELPER_GO"
)

func TestProcessesAcceptASwitchOnce(t *testing.T) {
	folder := t.TempDir()
	state, goFile := filepath.Join(folder, "state"), filepath.Join(folder, "go")
	testdata, err := filepath.Abs(*testdata)
	if err != nil {
		t.Fatal(err)
	}
	receivers := make([]*exec.Cmd, 4)
	outputs := make([]bytes.Buffer, len(receivers))
	for i := range receivers {
		receivers[i] = exec.Command(os.Args[0], "-test.run=^TestHelperProcessAccepts$", "-testdata="+testdata)
		receivers[i].Env = append(os.Environ(), helperState+"="+state, helperGo+"="+goFile)
		receivers[i].Stdout, receivers[i].Stderr = &outputs[i], &outputs[i]
		if err := receivers[i].Start(); err != nil {
			t.Fatal(err)
		}
	}
	// All of them are up and waiting for this file before any judges.
	for deadline := time.Now().Add(time.Minute); ; time.Sleep(time.Millisecond) {
		ready, _ := filepath.Glob(goFile + ".ready.*")
		if len(ready) == len(receivers) || time.Now().After(deadline) {
			break
		}
	}
	writeFile(t, goFile, nil)
	outcomes := make([]string, len(receivers))
	for i, receiver := range receivers {
		if err := receiver.Wait(); err != nil {
			t.Fatalf("receiver %d: %v\n%s", i, err, &outputs[i])
		}
		_, outcome, found := strings.Cut(outputs[i].String(), "outcome: ")
		outcomes[i], _, _ = strings.Cut(outcome, "\n")
		if !found {
			t.Fatalf("receiver %d said no outcome:\n%s", i, &outputs[i])
		}
	}
	first := loadSwitches(t)[0]
	expectOneAcceptance(t, outcomes, state, first.Timestamp)
}

// TestHelperProcessAccepts is one receiver of TestProcessesAcceptASwitchOnce;
// on its own it does nothing.
func TestHelperProcessAccepts(t *testing.T) {
	state := os.Getenv(helperState)
	if state == "" {
		t.Skip("run by TestProcessesAcceptASwitchOnce")
	}
	first := loadSwitches(t)[0]
	key := mustKey(t, first.Key)
	stateRead = slowJudge
	goFile := os.Getenv(helperGo)
	writeFile(t, fmt.Sprintf("%s.ready.%d", goFile, os.Getpid()), nil)
	for deadline := time.Now().Add(time.Minute); ; time.Sleep(time.Millisecond) {
		if _, err := os.Stat(goFile); err == nil || time.Now().After(deadline) {
			break
		}
	}
	fmt.Printf("outcome: %s\n", outcome(first.accept(key, state)))
}

func TestLinksAndOtherFilesAtTheStatePathAreNeverWrittenThrough(t *testing.T) {
	first := loadSwitches(t)[0]
	key := mustKey(t, first.Key)
	victimContent := []byte("1000000000\n")
	for _, c := range []struct {
		name  string
		plant func(folder, state, victim string) error
	}{
		{"state is a link to another file", func(_, state, victim string) error { return os.Symlink(victim, state) }},
		{"state is a dangling link", func(folder, state, _ string) error {
			return os.Symlink(filepath.Join(folder, "new"), state)
		}},
		{"state is a folder", func(_, state, _ string) error { return os.Mkdir(state, 0o700) }},
		{"lock file is a link to another file", func(_, state, victim string) error {
			return os.Symlink(victim, state+".lock")
		}},
	} {
		folder := t.TempDir()
		state, victim := filepath.Join(folder, "state"), filepath.Join(folder, "victim")
		writeFile(t, victim, victimContent)
		if err := c.plant(folder, state, victim); err != nil || len(listing(t, folder)) != 2 {
			// Windows lets only some users make links, and Wine makes none.
			t.Logf("%s: cannot plant here (%v)", c.name, err)
			continue
		}
		planted := listing(t, folder)
		err := first.accept(key, state)
		if got := outcome(err); got != CodeState {
			t.Errorf("%s: %s (%v), want %s", c.name, got, err, CodeState)
		}
		if got := readOrNil(t, victim); !bytes.Equal(got, victimContent) {
			t.Errorf("%s: written through to the victim: %q", c.name, got)
		}
		after := listing(t, folder)
		if _, was := planted["state.lock"]; !was {
			delete(after, "state.lock")
		}
		if fmt.Sprint(after) != fmt.Sprint(planted) {
			t.Errorf("%s: folder changed from %v to %v", c.name, planted, after)
		}
	}
}

// listing returns every name in the folder with its type and permissions.
func listing(t *testing.T, folder string) map[string]os.FileMode {
	t.Helper()
	entries, err := os.ReadDir(folder)
	if err != nil {
		t.Fatal(err)
	}
	modes := map[string]os.FileMode{}
	for _, entry := range entries {
		info, err := entry.Info()
		if err != nil {
			t.Fatal(err)
		}
		modes[entry.Name()] = info.Mode()
	}
	return modes
}

func TestABusyStateFileGivesUpWithALockError(t *testing.T) {
	defer func(wait time.Duration) { lockWait = wait }(lockWait)
	lockWait = 200 * time.Millisecond
	first := loadSwitches(t)[0]
	key := mustKey(t, first.Key)
	state := filepath.Join(t.TempDir(), "state")
	// Another holder: an open file of its own on the same lock file.
	holder, err := lockState(state)
	if err != nil {
		t.Fatal(err)
	}
	err = first.accept(key, state)
	var problem *ReceiverError
	if !errors.As(err, &problem) || problem.Code != CodeLock {
		t.Errorf("got %v, want a ReceiverError with code %s", err, CodeLock)
	}
	if got := readOrNil(t, state); got != nil {
		t.Errorf("state written while locked: %q", got)
	}
	unlockState(holder)
	// The lock went with its holder: nothing stale is left to clear.
	if err := first.accept(key, state); err != nil {
		t.Errorf("after the holder let go: %v", err)
	}
}

func TestAFailedReplaceLeavesNoTemporaryFile(t *testing.T) {
	defer func(hook func()) { stateRead = hook }(stateRead)
	first := loadSwitches(t)[0]
	key := mustKey(t, first.Key)
	state := filepath.Join(t.TempDir(), "state")
	// A folder appears at the state path once the state is read: the
	// temporary file is written, and cannot be renamed over it.
	stateRead = func() {
		if err := os.Mkdir(state, 0o700); err != nil {
			t.Error(err)
		}
	}
	err := first.accept(key, state)
	if got := outcome(err); got != CodeState {
		t.Errorf("%s (%v), want %s", got, err, CodeState)
	}
	if info, err := os.Lstat(state); err != nil || !info.IsDir() {
		t.Errorf("the state path changed: %v %v", info, err)
	}
	assertNoLeftovers(t, filepath.Dir(state))
}
