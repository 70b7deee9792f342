// SPDX-License-Identifier: ISC

// Command check_switch exits 0 only for a validly signed switch newer than
// the one last accepted, whose time stamp STATE_FILE keeps; act on the switch
// only then. A warning on standard error says the switch is accepted but its
// state may not survive a power cut. QUILLMAR_SWITCH_MAX_AGE: how old a
// switch may be, in seconds (default 300).
//
// Usage: check_switch PUBLIC_KEY SIGNATURE true|false TIMESTAMP STATE_FILE
package main

import (
	"fmt"
	"os"

	"quillmar.example/receiver"
	"quillmar.example/receiver-examples/internal/verdict"
)

func main() {
	if len(os.Args) != 6 {
		verdict.Fail("usage: check_switch PUBLIC_KEY SIGNATURE true|false TIMESTAMP STATE_FILE")
	}
	value, timestamp := os.Args[3], os.Args[4]
	key, err := receiver.LoadPublicKeyFile(os.Args[1])
	warning := ""
	if err == nil {
		// The other options left alone: the maximum age comes from
		// QUILLMAR_SWITCH_MAX_AGE, else 300 seconds.
		opts := &receiver.SwitchOptions{OnWarning: func(text string) { warning = text }}
		err = receiver.AcceptSwitch(key, os.Args[2], value, timestamp, os.Args[5], opts)
	}
	verdict.Print(err, fmt.Sprintf("accepted: %s at %s", value, timestamp))
	// Accepted all the same: the state may not survive a power cut.
	if warning != "" {
		fmt.Fprintf(os.Stderr, "warning: %s\n", warning)
	}
}
