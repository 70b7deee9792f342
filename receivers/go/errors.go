// SPDX-License-Identifier: ISC

package receiver

import "fmt"

// Codes of a *Rejected: why a signature or switch was refused.
const (
	// CodeMalformed: the signature text, the value or the time stamp is not
	// well-formed.
	CodeMalformed = "malformed"
	// CodeInvalid: the signature does not hold for the data and the key.
	CodeInvalid = "invalid"
	// CodeStale: the switch is older than the maximum age.
	CodeStale = "stale"
	// CodeFuture: the switch lies further ahead of the clock than the
	// allowance.
	CodeFuture = "future"
	// CodeReplayed: the switch is not newer than the last accepted one.
	CodeReplayed = "replayed"
)

// Codes of a *ReceiverError: what kept the receiver from a verdict.
const (
	// CodeKey: the key cannot be read, is no public key, or is not on
	// P-224, P-256, P-384 or P-521.
	CodeKey = "key"
	// CodeState: the state file or its lock file is broken, a link, not a
	// regular file, or cannot be read or written.
	CodeState = "state"
	// CodeLock: the lock was not free within the wait, or cannot be taken
	// on this platform.
	CodeLock = "lock"
	// CodeIO: the data to check cannot be read.
	CodeIO = "io"
	// CodeArgument: a parameter is out of range, such as a negative maximum
	// age or a bad QUILLMAR_SWITCH_MAX_AGE.
	CodeArgument = "argument"
)

// Rejected is the verdict that a signature or switch is refused. Message is
// the line the example programs print, such as "invalid signature" or
// "not newer than the last accepted switch (1797477547)".
type Rejected struct {
	// Code is one of CodeMalformed, CodeInvalid, CodeStale, CodeFuture and
	// CodeReplayed.
	Code string
	// Message says why, in one line.
	Message string
}

// Error returns the message.
func (e *Rejected) Error() string { return e.Message }

// ReceiverError is a problem that is no verdict: the signature or switch
// could not be judged, so it must be treated as refused, and someone should
// look at the cause.
type ReceiverError struct {
	// Code is one of CodeKey, CodeState, CodeLock, CodeIO and CodeArgument.
	Code string
	// Message says what went wrong, in one line.
	Message string
	// Err is the underlying error, if any.
	Err error
}

// Error returns the message.
func (e *ReceiverError) Error() string { return e.Message }

// Unwrap returns the underlying error, so that errors.Is sees, for example,
// fs.ErrNotExist.
func (e *ReceiverError) Unwrap() error { return e.Err }

func rejected(code, message string) error { return &Rejected{Code: code, Message: message} }

func failure(code string, err error, format string, args ...any) error {
	return &ReceiverError{Code: code, Message: fmt.Sprintf(format, args...), Err: err}
}

// failed wraps an operating-system error, whose text already names the file.
func failed(code string, err error) error {
	return &ReceiverError{Code: code, Message: err.Error(), Err: err}
}
