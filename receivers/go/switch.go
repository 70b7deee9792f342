// SPDX-License-Identifier: ISC

package receiver

import (
	"crypto/sha256"
	"fmt"
	"os"
	"strconv"
	"time"
)

const (
	// DefaultMaxAge is how old a switch may be when neither
	// SwitchOptions.MaxAge nor QUILLMAR_SWITCH_MAX_AGE says otherwise.
	DefaultMaxAge = 300 * time.Second
	// DefaultClockAllowance is how far a switch's time stamp may lie ahead
	// of this machine's clock unless SwitchOptions.ClockAllowance says
	// otherwise.
	DefaultClockAllowance = 300 * time.Second
	// MaxAgeVariable names the environment variable that gives the default
	// maximum age in seconds: decimal digits without a leading zero (or 0).
	MaxAgeVariable = "QUILLMAR_SWITCH_MAX_AGE"
)

// The largest time stamp plus one: a time stamp has at most 18 digits.
const timestampLimit = 1_000_000_000_000_000_000

// SwitchOptions tunes AcceptSwitch. A nil *SwitchOptions, like the zero
// value, takes every default.
type SwitchOptions struct {
	// MaxAge is how old a switch may be, in whole seconds. Nil takes
	// QUILLMAR_SWITCH_MAX_AGE if it is set, else DefaultMaxAge.
	MaxAge *time.Duration
	// ClockAllowance is how far ahead of Now a switch may be, in whole
	// seconds. Nil takes DefaultClockAllowance.
	ClockAllowance *time.Duration
	// Now is the time to judge against; the zero Time means the clock's
	// time, read once the state file is locked.
	Now time.Time
	// OnWarning, when not nil, is given the warning of a switch accepted
	// all the same: the new state was renamed into place but its folder
	// could not be flushed after, so a power cut may bring the old state
	// back. AcceptSwitch calls it once the lock is released, and then
	// returns nil; log the warning and act on the switch.
	OnWarning func(warning string)
}

// CheckSwitch checks a switch's signature alone, without the state: value
// must be "true" or "false", the time stamp decimal digits without a leading
// zero (at most 18), and the signature text valid for the message value +
// timestamp. A switch that passes is not yet fresh; see AcceptSwitch.
func CheckSwitch(key *PublicKey, text, value, timestamp string) error {
	_, err := checkSwitch(key, text, value, timestamp)
	return err
}

// CheckSwitchUnix is CheckSwitch with the time stamp as an integer, seconds
// since 1970 as time.Unix takes them; it must lie in 1 ≤ timestamp < 10^18.
func CheckSwitchUnix(key *PublicKey, text, value string, timestamp int64) error {
	_, err := checkSwitch(key, text, value, timestampText(timestamp))
	return err
}

// CheckSwitchAt is CheckSwitchUnix under its first name.
//
// Deprecated: "At" read as a moment, which SwitchOptions.Now is; use CheckSwitchUnix.
func CheckSwitchAt(key *PublicKey, text, value string, timestamp int64) error {
	return CheckSwitchUnix(key, text, value, timestamp)
}

// AcceptSwitch accepts a switch when CheckSwitch passes and the switch is
// fresh: at most the clock allowance ahead of the clock, newer than the time
// stamp in the state file at statePath (no file: no switch accepted yet), and
// at most the maximum age old. An accepted time stamp is on disk in the state
// file before AcceptSwitch returns nil; act on the switch only then.
//
// The state file must be absent or hold a time stamp and one line feed and
// nothing else; a state path that is a link or anything but a regular file is
// a *ReceiverError with CodeState, and so is a failed write, which leaves the
// old state and no temporary file. Once the new state is renamed into place
// the switch is accepted: a folder that cannot be flushed after that is no
// error but a warning, given to SwitchOptions.OnWarning. Receivers take turns
// under an exclusive lock on statePath + ".lock", which stays in place; after
// 10 seconds of waiting AcceptSwitch gives up with CodeLock.
func AcceptSwitch(key *PublicKey, text, value, timestamp, statePath string, opts *SwitchOptions) error {
	t, err := checkSwitch(key, text, value, timestamp)
	if err != nil {
		return err
	}
	rule, err := opts.rule()
	if err != nil {
		return err
	}
	warning, err := acceptFresh(t, statePath, rule)
	if err == nil && warning != "" && opts != nil && opts.OnWarning != nil {
		opts.OnWarning(warning)
	}
	return err
}

// AcceptSwitchUnix is AcceptSwitch with the time stamp as an integer, seconds
// since 1970 as time.Unix takes them; it must lie in 1 ≤ timestamp < 10^18.
func AcceptSwitchUnix(key *PublicKey, text, value string, timestamp int64, statePath string, opts *SwitchOptions) error {
	return AcceptSwitch(key, text, value, timestampText(timestamp), statePath, opts)
}

// AcceptSwitchAt is AcceptSwitchUnix under its first name.
//
// Deprecated: "At" read as a moment, which SwitchOptions.Now is; use AcceptSwitchUnix.
func AcceptSwitchAt(key *PublicKey, text, value string, timestamp int64, statePath string, opts *SwitchOptions) error {
	return AcceptSwitchUnix(key, text, value, timestamp, statePath, opts)
}

// timestampText gives an integer time stamp the text form, or "" (malformed)
// when it is out of range.
func timestampText(timestamp int64) string {
	if timestamp < 1 || timestamp >= timestampLimit {
		return ""
	}
	return strconv.FormatInt(timestamp, 10)
}

func checkSwitch(key *PublicKey, text, value, timestamp string) (int64, error) {
	if value != "true" && value != "false" {
		return 0, rejected(CodeMalformed, "value must be true or false")
	}
	t, ok := parseTimestamp([]byte(timestamp))
	if !ok {
		return 0, rejected(CodeMalformed, "malformed time stamp")
	}
	// The signed message: the value and the decimal time stamp, nothing
	// between or after.
	digest := sha256.Sum256([]byte(value + timestamp))
	return t, VerifyDigest(key, text, digest[:])
}

// parseTimestamp reads 1 to 18 ASCII digits without a leading zero.
func parseTimestamp(text []byte) (int64, bool) {
	if len(text) < 1 || len(text) > 18 || text[0] == '0' {
		return 0, false
	}
	var t int64
	for _, c := range text {
		if c < '0' || c > '9' {
			return 0, false
		}
		t = t*10 + int64(c-'0')
	}
	return t, true
}

// freshness is the rule a validly signed switch must pass, in seconds.
type freshness struct {
	maxAge, clockAllowance int64
	now                    time.Time
}

func (opts *SwitchOptions) rule() (freshness, error) {
	if opts == nil {
		opts = &SwitchOptions{}
	}
	rule := freshness{now: opts.Now}
	var err error
	if opts.MaxAge != nil {
		rule.maxAge, err = wholeSeconds("MaxAge", *opts.MaxAge)
	} else {
		rule.maxAge, err = maxAgeFromEnvironment()
	}
	if err != nil {
		return rule, err
	}
	allowance := DefaultClockAllowance
	if opts.ClockAllowance != nil {
		allowance = *opts.ClockAllowance
	}
	rule.clockAllowance, err = wholeSeconds("ClockAllowance", allowance)
	return rule, err
}

func wholeSeconds(name string, d time.Duration) (int64, error) {
	if d < 0 || d%time.Second != 0 {
		return 0, failure(CodeArgument, nil, "%s is not a whole number of seconds at least 0: %v", name, d)
	}
	return int64(d / time.Second), nil
}

func maxAgeFromEnvironment() (int64, error) {
	text, set := os.LookupEnv(MaxAgeVariable)
	if !set {
		return int64(DefaultMaxAge / time.Second), nil
	}
	if text == "0" {
		return 0, nil
	}
	seconds, ok := parseTimestamp([]byte(text))
	if !ok {
		return 0, failure(CodeArgument, nil, "%s is not a number of seconds: '%s'", MaxAgeVariable, text)
	}
	return seconds, nil
}

// problem says why a validly signed switch must still be refused, or returns
// nil to accept it. hasLast is false before the first switch. The sums are
// arranged so that none of them can overflow.
func (rule freshness) problem(timestamp, last int64, hasLast bool, now int64) error {
	if timestamp-rule.clockAllowance > now {
		return rejected(CodeFuture, "too far in the future")
	}
	if hasLast && timestamp <= last {
		return rejected(CodeReplayed, fmt.Sprintf("not newer than the last accepted switch (%d)", last))
	}
	if timestamp+rule.maxAge < now {
		return rejected(CodeStale, "too old")
	}
	return nil
}
