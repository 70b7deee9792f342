// SPDX-License-Identifier: ISC

// Package receiver checks quillmar signatures and signed switches with the
// standard library alone.
//
// A quillmar signature is an ECDSA signature of a SHA-256 digest, printed as
// the text "r:s": the two integers in hexadecimal, joined by one colon. Each
// half is an even number of hexadecimal digits in either case; it may carry
// extra leading "00" pairs, and an empty half stands for zero. The public key
// is a PEM "PUBLIC KEY" on NIST P-224, P-256, P-384 or P-521; on P-224 the
// leftmost 224 bits of the digest are signed, as ECDSA prescribes.
//
// A switch is the value "true" or "false" signed together with a time stamp:
// the signed message is the value's bytes followed by the time stamp in
// decimal digits. AcceptSwitch takes a validly signed switch only when it is
// fresh: at most the clock allowance ahead of this machine's clock, newer than
// the last switch it accepted, and at most the maximum age old. The last
// accepted time stamp is kept in a state file that holds the decimal time
// stamp and one line feed. Concurrent receivers, in one process or many, take
// turns under an exclusive lock on the file STATE.lock next to it, and the new
// state replaces the old whole, or not at all, before AcceptSwitch returns.
// Once it is in place the switch is accepted, and a folder that cannot be
// flushed after that is a warning for SwitchOptions.OnWarning, not an error.
//
// Every function returns nil, a *Rejected (a verdict: the signature or switch
// is refused) or a *ReceiverError (no verdict could be reached: an unreadable
// key, a broken state file, a lock held too long, a bad parameter). Both carry
// a stable Code for errors.As. Nothing else is returned.
package receiver

// Version is the version of this module, which follows semantic versioning
// apart from quillmar's own.
const Version = "1.1.0"
