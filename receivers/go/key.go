// SPDX-License-Identifier: ISC

package receiver

import (
	"bytes"
	"crypto/ecdsa"
	"crypto/elliptic"
	"crypto/x509"
	"encoding/base64"
	"os"
	"regexp"
)

// PublicKey is a signer's public key on NIST P-224, P-256, P-384 or P-521.
type PublicKey struct {
	key *ecdsa.PublicKey
}

// ParsePublicKey reads a public key from PEM text: a key file of one
// "PUBLIC KEY" block (SubjectPublicKeyInfo), as the public.pem of `quillmar
// generate` is.
// Any other key, a private key included, is a *ReceiverError with CodeKey.
func ParsePublicKey(pemText []byte) (*PublicKey, error) {
	key, problem := parsePublicKey(pemText)
	if problem != "" {
		return nil, failure(CodeKey, nil, "%s", problem)
	}
	return key, nil
}

// LoadPublicKeyFile reads a public key from a PEM file, as ParsePublicKey
// does. A file that cannot be read is a *ReceiverError with CodeKey too.
func LoadPublicKeyFile(path string) (*PublicKey, error) {
	pemText, err := os.ReadFile(path)
	if err != nil {
		return nil, failed(CodeKey, err)
	}
	key, problem := parsePublicKey(pemText)
	if problem != "" {
		return nil, failure(CodeKey, nil, "%s: %s", problem, path)
	}
	return key, nil
}

// Curve returns the name of the key's curve: "P-224", "P-256", "P-384" or
// "P-521".
func (k *PublicKey) Curve() string { return k.key.Curve.Params().Name }

// ECDSA returns the key for use with crypto/ecdsa.
func (k *PublicKey) ECDSA() *ecdsa.PublicKey { return k.key }

// A key file is read by the grammar every quillmar receiver shares (see
// docs/receivers.md): one PEM PUBLIC KEY block in strict base64, explanatory
// text around it but no other block, and inside it a SubjectPublicKeyInfo for
// an uncompressed point on P-224, P-256, P-384 or P-521. The PEM and the DER
// are read here rather than by encoding/pem, which passes over blank lines and
// other blocks, so that this package takes exactly the files the other
// receivers take.
const (
	keyBegin = "-----BEGIN PUBLIC KEY-----"
	keyEnd   = "-----END PUBLIC KEY-----"

	keyNoPem       = "no PUBLIC KEY in PEM form"
	keyOtherBlock  = "more than one PEM block: a key file holds one PUBLIC KEY alone"
	keyBadBlock    = "the PUBLIC KEY block is not strict PEM (lines of base64, then its END line)"
	keyNotEC       = "not an EC public key"
	keyNotOnCurves = "not on P-224, P-256, P-384 or P-521"
	keyNotAPoint   = "not a point on the key's curve"
	// No decompression anywhere: the C library's nettle cannot, and no
	// receiver does curve arithmetic of its own.
	keyCompressed = "a compressed point: export the key uncompressed " +
		"(openssl pkey -pubin -in KEY -pubout -ec_conv_form uncompressed)"
)

var (
	privateKeyLine = regexp.MustCompile(`^-----BEGIN ((?:[A-Z0-9]+ )*PRIVATE KEY)-----$`)
	base64Line     = regexp.MustCompile(`^[A-Za-z0-9+/=]+$`)
	// idECPublicKey is id-ecPublicKey, the algorithm of an EC key on any
	// curve; namedCurves the content octets of the four curves' identifiers.
	idECPublicKey = []byte{0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01}
	namedCurves   = []struct {
		oid   []byte
		curve elliptic.Curve
	}{
		{[]byte{0x2b, 0x81, 0x04, 0x00, 0x21}, elliptic.P224()},
		{[]byte{0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07}, elliptic.P256()},
		{[]byte{0x2b, 0x81, 0x04, 0x00, 0x22}, elliptic.P384()},
		{[]byte{0x2b, 0x81, 0x04, 0x00, 0x23}, elliptic.P521()},
	}
)

func parsePublicKey(pemText []byte) (*PublicKey, string) {
	der, problem := keyBlock(pemText)
	if problem != "" {
		return nil, problem
	}
	return keyOfDER(der)
}

func isMarker(line []byte) bool {
	return bytes.Contains(line, []byte("-----BEGIN")) || bytes.Contains(line, []byte("-----END"))
}

func anyMarker(lines [][]byte) bool {
	for _, line := range lines {
		if isMarker(line) {
			return true
		}
	}
	return false
}

// keyBlock returns the DER of the file's one PUBLIC KEY block.
func keyBlock(pemText []byte) ([]byte, string) {
	// A line ends at a line feed; a carriage return before it is part of the line end.
	lines := bytes.Split(pemText, []byte("\n"))
	begin := -1
	for at, line := range lines {
		lines[at] = bytes.TrimSuffix(line, []byte("\r"))
		if begin < 0 && string(lines[at]) == keyBegin {
			begin = at
		}
	}
	if begin < 0 {
		// A private key is the likeliest mistake: name it, and what is wanted.
		for _, line := range lines {
			if label := privateKeyLine.FindSubmatch(line); label != nil {
				return nil, "a private key (" + string(label[1]) + ") where a PUBLIC KEY is wanted: give the signer's public.pem"
			}
		}
		return nil, keyNoPem
	}
	if anyMarker(lines[:begin]) {
		return nil, keyOtherBlock
	}
	end := begin + 1
	for end < len(lines) && !isMarker(lines[end]) {
		end++
	}
	if end == len(lines) || string(lines[end]) != keyEnd {
		return nil, keyBadBlock
	}
	for _, line := range lines[begin+1 : end] {
		if !base64Line.Match(line) {
			return nil, keyBadBlock
		}
	}
	// Strict: the padding where it belongs and no bits beyond the last byte.
	der, err := base64.StdEncoding.Strict().DecodeString(string(bytes.Join(lines[begin+1:end], nil)))
	if err != nil {
		return nil, keyBadBlock
	}
	if anyMarker(lines[end+1:]) {
		return nil, keyOtherBlock
	}
	return der, ""
}

// derElement splits the DER element at the front of der into its tag, its
// content and what follows; definite, minimal lengths only.
func derElement(der []byte) (tag byte, content, rest []byte, ok bool) {
	if len(der) < 2 || der[0]&0x1f == 0x1f || der[1] == 0x80 {
		return 0, nil, nil, false
	}
	length, at := int(der[1]), 2
	if length > 0x80 {
		count := length - 0x80
		if count > 4 || len(der) < 2+count || der[2] == 0 {
			return 0, nil, nil, false
		}
		length, at = 0, 2+count
		for _, digit := range der[2:at] {
			length = length<<8 | int(digit)
		}
		if length < 0x80 {
			return 0, nil, nil, false
		}
	}
	if len(der)-at < length {
		return 0, nil, nil, false
	}
	return der[0], der[at : at+length], der[at+length:], true
}

func derExpect(tag byte, der []byte) (content, rest []byte, ok bool) {
	found, content, rest, ok := derElement(der)
	return content, rest, ok && found == tag
}

// keyOfDER reads SubjectPublicKeyInfo { AlgorithmIdentifier { id-ecPublicKey,
// namedCurve }, BIT STRING { 0 unused bits, 04 X Y } }, with nothing after it.
func keyOfDER(der []byte) (*PublicKey, string) {
	info, rest, ok := derExpect(0x30, der)
	algorithm, info, ok2 := derExpect(0x30, info)
	bits, info, ok3 := derExpect(0x03, info)
	oid, algorithm, ok4 := derExpect(0x06, algorithm)
	if !ok || !ok2 || !ok3 || !ok4 {
		return nil, keyNotEC
	}
	var parametersTag byte
	var parameters []byte
	if len(algorithm) > 0 {
		if parametersTag, parameters, algorithm, ok = derElement(algorithm); !ok {
			return nil, keyNotEC
		}
	}
	if len(rest) > 0 || len(info) > 0 || len(algorithm) > 0 || !bytes.Equal(oid, idECPublicKey) {
		return nil, keyNotEC
	}
	var curve elliptic.Curve
	for _, named := range namedCurves {
		if parametersTag == 0x06 && bytes.Equal(parameters, named.oid) {
			curve = named.curve
		}
	}
	if curve == nil {
		return nil, keyNotOnCurves
	}
	size := (curve.Params().BitSize + 7) / 8
	if len(bits) == 0 || bits[0] != 0 {
		return nil, keyNotAPoint
	}
	point := bits[1:]
	if len(point) == 1+size && (point[0] == 2 || point[0] == 3) {
		return nil, keyCompressed
	}
	if len(point) != 1+2*size || point[0] != 4 {
		return nil, keyNotAPoint
	}
	parsed, err := x509.ParsePKIXPublicKey(der)
	key, isECDSA := parsed.(*ecdsa.PublicKey)
	if err != nil || !isECDSA {
		return nil, keyNotAPoint
	}
	return &PublicKey{key: key}, ""
}
