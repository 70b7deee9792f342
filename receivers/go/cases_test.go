// SPDX-License-Identifier: ISC

package receiver

import (
	"bytes"
	"crypto/sha256"
	"encoding/hex"
	"encoding/json"
	"errors"
	"flag"
	"os"
	"path/filepath"
	"strconv"
	"testing"
	"testing/iotest"
	"time"
)

// The shared cases of every receiver package; a Windows test program run
// under Wine is told where they are.
var testdata = flag.String("testdata", defaultTestdata(), "folder of the receivers' shared cases")

func defaultTestdata() string {
	if folder := os.Getenv("QUILLMAR_RECEIVER_TESTDATA"); folder != "" {
		return folder
	}
	return filepath.Join("..", "testdata")
}

func casePath(name string) string { return filepath.Join(*testdata, filepath.FromSlash(name)) }

// loadCases reads the cases of one table of the shared folder.
func loadCases(t *testing.T, table string, cases any) {
	t.Helper()
	content, err := os.ReadFile(casePath(table))
	if err != nil {
		t.Fatalf("shared cases missing (give -testdata or QUILLMAR_RECEIVER_TESTDATA): %v", err)
	}
	if err := json.Unmarshal(content, &struct{ Cases any }{cases}); err != nil {
		t.Fatalf("%s: %v", table, err)
	}
}

// outcome names what an operation did as the tables do: valid, or the code.
func outcome(err error) string {
	var refusal *Rejected
	var problem *ReceiverError
	switch {
	case err == nil:
		return "valid"
	case errors.As(err, &refusal):
		return refusal.Code
	case errors.As(err, &problem):
		return problem.Code
	}
	return "an error of no receiver kind: " + err.Error()
}

func mustKey(t *testing.T, name string) *PublicKey {
	t.Helper()
	key, err := LoadPublicKeyFile(casePath(name))
	if err != nil {
		t.Fatal(err)
	}
	return key
}

func TestKeys(t *testing.T) {
	var cases []struct {
		Name, Key, Expect string
		Message           *string
	}
	loadCases(t, "keys.json", &cases)
	for _, c := range cases {
		_, err := LoadPublicKeyFile(casePath(c.Key))
		if got := outcome(err); got != c.Expect {
			t.Errorf("%s: from the path: %s (%v), want %s", c.Name, got, err, c.Expect)
		}
		if c.Message != nil && (err == nil || err.Error() != *c.Message+": "+casePath(c.Key)) {
			t.Errorf("%s: from the path: message %v, want %q", c.Name, err, *c.Message+": "+casePath(c.Key))
		}
		if pemText, err := os.ReadFile(casePath(c.Key)); err == nil {
			_, err := ParsePublicKey(pemText)
			if got := outcome(err); got != c.Expect {
				t.Errorf("%s: from the bytes: %s (%v), want %s", c.Name, got, err, c.Expect)
			}
			if c.Message != nil && (err == nil || err.Error() != *c.Message) {
				t.Errorf("%s: from the bytes: message %v, want %q", c.Name, err, *c.Message)
			}
		}
	}
}

// TestArguments: the shared table of wrong parameters, less what Go's types
// refuse at compile time (text for a []byte).
func TestArguments(t *testing.T) {
	var cases []struct {
		Name, Call, Expect string
		StatePath          *string `json:"state_path"`
		Message            *string
	}
	loadCases(t, "arguments.json", &cases)
	first := loadSwitches(t)[0]
	key := mustKey(t, first.Key)
	// A relative state path is in the working folder: nothing may appear there.
	folder := t.TempDir()
	cwd, err := os.Getwd()
	if err != nil || os.Chdir(folder) != nil {
		t.Fatal("cannot enter a temporary folder", err)
	}
	t.Cleanup(func() { os.Chdir(cwd) })
	for _, c := range cases {
		if c.Call != "accept_switch" {
			continue
		}
		err := AcceptSwitch(key, first.Signature, first.Value, first.Timestamp, *c.StatePath, first.options())
		if got := outcome(err); got != c.Expect {
			t.Errorf("%s: %s (%v), want %s", c.Name, got, err, c.Expect)
		}
		if c.Message != nil && (err == nil || err.Error() != *c.Message) {
			t.Errorf("%s: message %v, want %q", c.Name, err, *c.Message)
		}
	}
	if entries, err := os.ReadDir(folder); err != nil || len(entries) != 0 {
		t.Errorf("left in the working folder: %v %v", entries, err)
	}
}

func TestSignatures(t *testing.T) {
	var cases []struct{ Name, Key, Signature, Data, Expect string }
	loadCases(t, "signatures.json", &cases)
	for _, c := range cases {
		key := mustKey(t, c.Key)
		path := casePath(c.Data)
		data, err := os.ReadFile(path)
		if err != nil {
			t.Fatal(err)
		}
		digest := sha256.Sum256(data)
		for way, err := range map[string]error{
			"bytes": VerifyBytes(key, c.Signature, data),
			// One byte per read: the digest must not depend on how the data arrives.
			"stream": VerifyReader(key, c.Signature, iotest.OneByteReader(bytes.NewReader(data))),
			"path":   VerifyFile(key, c.Signature, path),
			"digest": VerifyDigest(key, c.Signature, digest[:]),
		} {
			if got := outcome(err); got != c.Expect {
				t.Errorf("%s, as %s: %s (%v), want %s", c.Name, way, got, err, c.Expect)
			}
		}
	}
}

func TestDigests(t *testing.T) {
	var cases []struct{ Name, Key, Signature, Digest, Expect string }
	loadCases(t, "digests.json", &cases)
	for _, c := range cases {
		digest, err := hex.DecodeString(c.Digest)
		if err != nil {
			t.Fatal(err)
		}
		err = VerifyDigest(mustKey(t, c.Key), c.Signature, digest)
		if got := outcome(err); got != c.Expect {
			t.Errorf("%s: %s (%v), want %s", c.Name, got, err, c.Expect)
		}
	}
}

func TestDataThatCannotBeReadAndBadParameters(t *testing.T) {
	key := mustKey(t, "keys/p256.pem")
	for _, c := range []struct {
		name string
		err  error
		want string
	}{
		{"missing file", VerifyFile(key, ":", casePath("data/missing.bin")), CodeIO},
		{"a folder", VerifyFile(key, ":", casePath("data")), CodeIO},
		{"failing read", VerifyReader(key, ":", iotest.ErrReader(errors.New("disk gone"))), CodeIO},
		{"no key", VerifyBytes(nil, ":", nil), CodeArgument},
		{"an empty key", VerifyBytes(&PublicKey{}, ":", nil), CodeArgument},
		{"no reader", VerifyReader(key, ":", nil), CodeArgument},
		{"a digest one byte short", VerifyDigest(key, ":", make([]byte, 31)), CodeArgument},
		{"a SHA-512 digest", VerifyDigest(key, ":", make([]byte, 64)), CodeArgument},
	} {
		if got := outcome(c.err); got != c.want {
			t.Errorf("%s: %s (%v), want %s", c.name, got, c.err, c.want)
		}
	}
}

// switchCase is one row of switches.json.
type switchCase struct {
	Name, Key, Signature, Value, Timestamp string
	TimestampType                          string `json:"timestamp_type"`
	Now                                    int64
	State                                  *string
	MaxAge                                 *int64 `json:"max_age"`
	ClockAllowance                         *int64 `json:"clock_allowance"`
	Check, Accept                          string
	Message                                *string
}

func seconds(n *int64) *time.Duration {
	if n == nil {
		return nil
	}
	d := time.Duration(*n) * time.Second
	return &d
}

func (c switchCase) options() *SwitchOptions {
	return &SwitchOptions{MaxAge: seconds(c.MaxAge), ClockAllowance: seconds(c.ClockAllowance), Now: time.Unix(c.Now, 0)}
}

func (c switchCase) check(key *PublicKey) error {
	if c.TimestampType == "integer" {
		return CheckSwitchUnix(key, c.Signature, c.Value, c.integer())
	}
	return CheckSwitch(key, c.Signature, c.Value, c.Timestamp)
}

func (c switchCase) accept(key *PublicKey, state string) error {
	if c.TimestampType == "integer" {
		return AcceptSwitchUnix(key, c.Signature, c.Value, c.integer(), state, c.options())
	}
	return AcceptSwitch(key, c.Signature, c.Value, c.Timestamp, state, c.options())
}

// TestDeprecatedNamesAnswerAlike: the …At names of version 1.0 stay, as the
// …Unix functions under another name.
func TestDeprecatedNamesAnswerAlike(t *testing.T) {
	for _, c := range loadSwitches(t) {
		if c.TimestampType != "integer" {
			continue
		}
		key := mustKey(t, c.Key)
		if got, want := outcome(CheckSwitchAt(key, c.Signature, c.Value, c.integer())), c.Check; got != want {
			t.Errorf("%s: CheckSwitchAt: %s, want %s", c.Name, got, want)
		}
		state := filepath.Join(t.TempDir(), "state")
		if c.State != nil {
			writeFile(t, state, stateBytes(*c.State))
		}
		if got, want := outcome(AcceptSwitchAt(key, c.Signature, c.Value, c.integer(), state, c.options())), c.Accept; got != want {
			t.Errorf("%s: AcceptSwitchAt: %s, want %s", c.Name, got, want)
		}
	}
}

// integer is the time stamp the text spells; 10^18 fits an int64.
func (c switchCase) integer() int64 {
	n, err := strconv.ParseInt(c.Timestamp, 10, 64)
	if err != nil {
		panic(c.Name + ": " + err.Error())
	}
	return n
}

// loadSwitches gives the switch cases that Go can pass: its functions take
// the time stamp as a string or an int64, never as a float.
func loadSwitches(t *testing.T) []switchCase {
	var all, cases []switchCase
	loadCases(t, "switches.json", &all)
	for _, c := range all {
		if c.TimestampType != "float" {
			cases = append(cases, c)
		}
	}
	return cases
}

// stateBytes turns a table's text into the file's bytes: each character up
// to U+00FF stands for one byte.
func stateBytes(text string) []byte {
	var content []byte
	for _, r := range text {
		content = append(content, byte(r))
	}
	return content
}

// readOrNil returns a file's bytes, or nil when there is no file.
func readOrNil(t *testing.T, path string) []byte {
	t.Helper()
	content, err := os.ReadFile(path)
	if errors.Is(err, os.ErrNotExist) {
		return nil
	}
	if err != nil {
		t.Fatal(err)
	}
	return content
}

func TestSwitches(t *testing.T) {
	t.Setenv(MaxAgeVariable, "")
	os.Unsetenv(MaxAgeVariable)
	for _, c := range loadSwitches(t) {
		key := mustKey(t, c.Key)
		err := c.check(key)
		if got := outcome(err); got != c.Check {
			t.Errorf("%s: check: %s (%v), want %s", c.Name, got, err, c.Check)
		}
		state := filepath.Join(t.TempDir(), "state")
		var before []byte
		if c.State != nil {
			before = stateBytes(*c.State)
			writeFile(t, state, before)
		}
		err = c.accept(key, state)
		if got := outcome(err); got != c.Accept {
			t.Errorf("%s: accept: %s (%v), want %s", c.Name, got, err, c.Accept)
		}
		if c.Message != nil && err != nil && err.Error() != *c.Message {
			t.Errorf("%s: message %q, want %q", c.Name, err.Error(), *c.Message)
		}
		after := before
		if c.Accept == "valid" {
			after = []byte(strconv.FormatInt(c.integer(), 10) + "\n")
		}
		if got := readOrNil(t, state); !bytes.Equal(got, after) {
			t.Errorf("%s: state %q, want %q", c.Name, got, after)
		}
		assertNoLeftovers(t, filepath.Dir(state))
	}
}

func writeFile(t *testing.T, path string, content []byte) {
	t.Helper()
	if err := os.WriteFile(path, content, 0o600); err != nil {
		t.Fatal(err)
	}
}

// assertNoLeftovers fails when a temporary state file stayed behind.
func assertNoLeftovers(t *testing.T, folder string) {
	t.Helper()
	matches, err := filepath.Glob(filepath.Join(folder, ".switch-state*"))
	if err != nil || len(matches) != 0 {
		t.Errorf("left behind: %v %v", matches, err)
	}
}

func TestMaximumAgeSetting(t *testing.T) {
	first := loadSwitches(t)[0]
	key := mustKey(t, first.Key)
	hourOld := &SwitchOptions{Now: time.Unix(first.integer()+3600, 0)}
	tooFine := 1500 * time.Millisecond
	for _, c := range []struct {
		name, setting string
		options       *SwitchOptions
		want          string
	}{
		{"an hour old, by default", "-", hourOld, CodeStale},
		{"an hour old, two hours allowed", "7200", hourOld, "valid"},
		{"the parameter before the variable", "7200", &SwitchOptions{MaxAge: seconds(new(int64)),
			Now: hourOld.Now}, CodeStale},
		{"zero is a maximum age", "0", &SwitchOptions{Now: time.Unix(first.integer(), 0)}, "valid"},
		{"not a number", "five", hourOld, CodeArgument},
		{"negative", "-5", hourOld, CodeArgument},
		{"leading zero", "0300", hourOld, CodeArgument},
		{"empty", "", hourOld, CodeArgument},
		{"a parameter of a second and a half", "-", &SwitchOptions{MaxAge: &tooFine}, CodeArgument},
		{"a clock allowance of a second and a half", "-", &SwitchOptions{ClockAllowance: &tooFine}, CodeArgument},
	} {
		if c.setting == "-" {
			t.Setenv(MaxAgeVariable, "")
			os.Unsetenv(MaxAgeVariable)
		} else {
			t.Setenv(MaxAgeVariable, c.setting)
		}
		state := filepath.Join(t.TempDir(), "state")
		err := AcceptSwitch(key, first.Signature, first.Value, first.Timestamp, state, c.options)
		if got := outcome(err); got != c.want {
			t.Errorf("%s: %s (%v), want %s", c.name, got, err, c.want)
		}
	}
}

func TestNothingButTheTwoKindsEscapes(t *testing.T) {
	first := loadSwitches(t)[0]
	key := mustKey(t, first.Key)
	err := AcceptSwitch(key, first.Signature, first.Value, first.Timestamp, "", nil)
	var problem *ReceiverError
	if !errors.As(err, &problem) || problem.Code != CodeArgument {
		t.Errorf("no state path: %v", err)
	}
	_, err = LoadPublicKeyFile(casePath("keys/missing.pem"))
	if !errors.Is(err, os.ErrNotExist) {
		t.Errorf("the cause of a missing key file is lost: %v", err)
	}
}
