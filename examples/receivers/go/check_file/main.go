// SPDX-License-Identifier: ISC

// Command check_file exits 0 only when SIGNATURE is a valid quillmar
// signature of FILE.
//
// Usage: check_file PUBLIC_KEY SIGNATURE FILE
package main

import (
	"errors"
	"fmt"
	"os"

	"quillmar.example/receiver"
)

func main() {
	if len(os.Args) != 4 {
		fail("usage: check_file PUBLIC_KEY SIGNATURE FILE")
	}
	key, err := receiver.LoadPublicKeyFile(os.Args[1])
	if err == nil {
		err = receiver.VerifyFile(key, os.Args[2], os.Args[3])
	}
	verdict(err, "valid signature")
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
