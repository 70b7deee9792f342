// SPDX-License-Identifier: ISC

package receiver

import (
	"crypto/ecdsa"
	"crypto/elliptic"
	"crypto/x509"
	"crypto/x509/pkix"
	"encoding/asn1"
	"encoding/pem"
	"os"
	"strings"
)

// oidECPublicKey is id-ecPublicKey, the algorithm of an EC key on any curve.
var oidECPublicKey = asn1.ObjectIdentifier{1, 2, 840, 10045, 2, 1}

// PublicKey is a signer's public key on NIST P-224, P-256, P-384 or P-521.
type PublicKey struct {
	key *ecdsa.PublicKey
}

// ParsePublicKey reads a public key from PEM text: the first "PUBLIC KEY"
// block (SubjectPublicKeyInfo), as in the public.pem of `quillmar generate`.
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

func parsePublicKey(pemText []byte) (*PublicKey, string) {
	privateLabel := ""
	for rest := pemText; ; {
		var block *pem.Block
		block, rest = pem.Decode(rest)
		if block == nil {
			// A private key is the likeliest mistake: name it, and what is wanted.
			if privateLabel != "" {
				return nil, "a private key (" + privateLabel + ") where a PUBLIC KEY is wanted: give the signer's public.pem"
			}
			return nil, "no PUBLIC KEY in PEM form"
		}
		if block.Type != "PUBLIC KEY" {
			if privateLabel == "" && strings.HasSuffix(block.Type, "PRIVATE KEY") {
				privateLabel = block.Type
			}
			continue
		}
		parsed, err := x509.ParsePKIXPublicKey(block.Bytes)
		if key, isECDSA := parsed.(*ecdsa.PublicKey); err == nil && isECDSA && isNISTCurve(key.Curve) {
			return &PublicKey{key: key}, ""
		}
		// crypto/x509 refuses EC keys on other curves outright: tell them
		// apart from keys of other kinds by their algorithm.
		var spki struct {
			Algorithm pkix.AlgorithmIdentifier
			PublicKey asn1.BitString
		}
		if _, err := asn1.Unmarshal(block.Bytes, &spki); err == nil && spki.Algorithm.Algorithm.Equal(oidECPublicKey) {
			return nil, "not on P-224, P-256, P-384 or P-521"
		}
		return nil, "not an EC public key"
	}
}

func isNISTCurve(curve elliptic.Curve) bool {
	switch curve {
	case elliptic.P224(), elliptic.P256(), elliptic.P384(), elliptic.P521():
		return true
	}
	return false
}
