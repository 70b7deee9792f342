// SPDX-License-Identifier: ISC

package receiver

import (
	"crypto/ecdsa"
	"crypto/sha256"
	"io"
	"math/big"
	"os"
	"strings"
)

// VerifyBytes checks a signature text against the SHA-256 digest of data.
func VerifyBytes(key *PublicKey, text string, data []byte) error {
	digest := sha256.Sum256(data)
	return VerifyDigest(key, text, digest[:])
}

// VerifyReader checks a signature text against the SHA-256 digest of all
// that r yields. A read error is a *ReceiverError with CodeIO.
func VerifyReader(key *PublicKey, text string, r io.Reader) error {
	if r == nil {
		return failure(CodeArgument, nil, "no data to read")
	}
	hash := sha256.New()
	if _, err := io.Copy(hash, r); err != nil {
		return failed(CodeIO, err)
	}
	return VerifyDigest(key, text, hash.Sum(nil))
}

// VerifyFile checks a signature text against the SHA-256 digest of the file
// at path. A file that cannot be read is a *ReceiverError with CodeIO.
func VerifyFile(key *PublicKey, text, path string) error {
	file, err := os.Open(path)
	if err != nil {
		return failed(CodeIO, err)
	}
	defer file.Close()
	return VerifyReader(key, text, file)
}

// VerifyDigest checks a signature text against a SHA-256 digest of 32 bytes.
// On P-224 the leftmost 224 bits of the digest are signed; crypto/ecdsa
// truncates the digest to the curve's order the same way.
func VerifyDigest(key *PublicKey, text string, digest []byte) error {
	if key == nil || key.key == nil {
		return failure(CodeArgument, nil, "no key")
	}
	if len(digest) != sha256.Size {
		return failure(CodeArgument, nil, "a SHA-256 digest has 32 bytes, not %d", len(digest))
	}
	r, s, ok := parseSignature(text)
	if !ok {
		return rejected(CodeMalformed, "malformed signature text")
	}
	if !ecdsa.Verify(key.key, digest, r, s) {
		return rejected(CodeInvalid, "invalid signature")
	}
	return nil
}

// parseSignature reads "r:s": exactly one colon, each half an even number of
// hexadecimal digits in either case, nothing else but one line end (LF or
// CR LF) after it, as a .sig file holds the text. An empty half is zero,
// which no valid signature holds; ecdsa.Verify refuses zero and halves at or
// beyond the curve's order.
func parseSignature(text string) (r, s *big.Int, ok bool) {
	if strings.HasSuffix(text, "\r\n") {
		text = text[:len(text)-2]
	} else {
		text = strings.TrimSuffix(text, "\n")
	}
	rText, sText, found := strings.Cut(text, ":")
	if !found {
		return nil, nil, false
	}
	if r, ok = parseHalf(rText); !ok {
		return nil, nil, false
	}
	if s, ok = parseHalf(sText); !ok {
		return nil, nil, false
	}
	return r, s, true
}

func parseHalf(text string) (*big.Int, bool) {
	if len(text)%2 != 0 {
		return nil, false
	}
	for i := 0; i < len(text); i++ {
		if !isHexDigit(text[i]) {
			return nil, false
		}
	}
	if text == "" {
		return new(big.Int), true
	}
	return new(big.Int).SetString(text, 16)
}

func isHexDigit(c byte) bool {
	return '0' <= c && c <= '9' || 'a' <= c && c <= 'f' || 'A' <= c && c <= 'F'
}
