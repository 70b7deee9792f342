// SPDX-License-Identifier: ISC

// Package verdict prints the one line of an example receiver and ends it
// with its status.
package verdict

import (
	"errors"
	"fmt"
	"os"

	"quillmar.example/receiver"
)

// Print prints success when err is nil; the refusal of a *receiver.Rejected
// on standard output and exits 1; any other error as a problem that is no
// verdict, by Fail.
func Print(err error, success string) {
	var refusal *receiver.Rejected
	switch {
	case err == nil:
		fmt.Println(success)
	case errors.As(err, &refusal):
		fmt.Println(refusal.Message)
		os.Exit(1)
	default:
		Fail(err.Error())
	}
}

// Fail prints "error: " and the message on standard error and exits 1.
func Fail(message string) {
	fmt.Fprintf(os.Stderr, "error: %s\n", message)
	os.Exit(1)
}
