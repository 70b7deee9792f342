// SPDX-License-Identifier: ISC

// Command check_switch exits 0 only for a validly signed switch newer than
// the one last accepted, whose time stamp STATE_FILE keeps; act on the switch
// only then. QUILLMAR_SWITCH_MAX_AGE: how old a switch may be, in seconds
// (default 300).
//
// Usage: check_switch PUBLIC_KEY SIGNATURE true|false TIMESTAMP STATE_FILE
package main

import (
	"errors"
	"fmt"
	"os"

	"quillmar.example/receiver"
)

func main() {
	if len(os.Args) != 6 {
		fail("usage: check_switch PUBLIC_KEY SIGNATURE true|false TIMESTAMP STATE_FILE")
	}
	value, timestamp := os.Args[3], os.Args[4]
	key, err := receiver.LoadPublicKeyFile(os.Args[1])
	if err == nil {
		err = receiver.AcceptSwitch(key, os.Args[2], value, timestamp, os.Args[5], nil)
	}
	verdict(err, fmt.Sprintf("accepted: %s at %s", value, timestamp))
}

// verdict prints the one line: the verdict on standard output, or a problem
// that is no verdict on standard error; only success exits 0.
func verdict(err error, success string) {
	var refusal *receiver.Rejected
	switch {
	case err == nil:
		fmt.Println(success)
	case errors.As(err, &refusal):
		fmt.Println(refusal.Message)
		os.Exit(1)
	default:
		fail(err.Error())
	}
}

func fail(message string) {
	fmt.Fprintf(os.Stderr, "error: %s\n", message)
	os.Exit(1)
}
