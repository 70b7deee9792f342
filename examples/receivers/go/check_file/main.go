// SPDX-License-Identifier: ISC

// Command check_file exits 0 only when SIGNATURE is a valid quillmar
// signature of FILE.
//
// Usage: check_file PUBLIC_KEY SIGNATURE FILE
package main

import (
	"os"

	"quillmar.example/receiver"
	"quillmar.example/receiver-examples/internal/verdict"
)

func main() {
	if len(os.Args) != 4 {
		verdict.Fail("usage: check_file PUBLIC_KEY SIGNATURE FILE")
	}
	key, err := receiver.LoadPublicKeyFile(os.Args[1])
	if err == nil {
		err = receiver.VerifyFile(key, os.Args[2], os.Args[3])
	}
	verdict.Print(err, "valid signature")
}
