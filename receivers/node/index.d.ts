// SPDX-License-Identifier: ISC
// Types of quillmar-receiver: checks quillmar signatures and signed on/off switches.

/// <reference types="node" />

import type { Readable } from 'stream';

/** Anything the package throws or rejects with; `code` names the case, `message` explains it. */
export class QuillmarError extends Error {
  readonly code: string;
}

/** A verdict: the signature or switch is refused. */
export class Rejected extends QuillmarError {
  readonly code: 'malformed' | 'invalid' | 'stale' | 'future' | 'replayed';
}

/** No verdict could be reached: the key, the state, the lock, the data or a parameter is at fault. */
export class ReceiverError extends QuillmarError {
  readonly code: 'key' | 'state' | 'lock' | 'io' | 'argument';
}

/** A signer's public key on a NIST P curve. */
export class PublicKey {
  private constructor();
  readonly curve: 'P-224' | 'P-256' | 'P-384' | 'P-521';
}

/** A time stamp as `quillmar sign-switcher` printed it, or the same number (a safe integer or a bigint). */
export type Timestamp = string | number | bigint;

export interface SwitchOptions {
  /** How old a switch may be, in seconds; default: QUILLMAR_SWITCH_MAX_AGE, else 300. */
  maxAge?: number | bigint;
  /** How far a switch may lie ahead of the clock, in seconds; default 300. */
  clockAllowance?: number | bigint;
  /** The clock, in seconds since 1970; default: this machine's. */
  now?: number | bigint;
}

/** The key in a PEM `PUBLIC KEY` block; throws ReceiverError 'key' for anything else. */
export function loadPublicKey(pem: string | Uint8Array): PublicKey;
/** The key in the PEM file at the path. */
export function loadPublicKeyFile(path: string): Promise<PublicKey>;

/** Returns when the `r:s` text is a valid signature of the bytes; throws Rejected otherwise. */
export function verifyBytes(key: PublicKey, text: string, data: Uint8Array): void;
/** Reads the stream (without an encoding) to its end and checks the signature of its bytes. */
export function verifyStream(key: PublicKey, text: string, readable: Readable | AsyncIterable<Uint8Array>): Promise<void>;
/** Checks the signature of the file's bytes. */
export function verifyFile(key: PublicKey, text: string, path: string): Promise<void>;

/** Returns when the switch is validly signed; says nothing about its freshness. */
export function checkSwitch(key: PublicKey, text: string, value: string, timestamp: Timestamp): void;
/**
 * Resolves when the switch is signed, newer than the last accepted one, at most maxAge old and at most
 * clockAllowance ahead; its time stamp is then in the state file. Needs util-linux's `flock` command.
 * Resolves to null, or to a warning to log when the switch is accepted but the state's folder could not
 * be flushed after the new state was renamed into place; a rejection always leaves the old state.
 */
export function acceptSwitch(
  key: PublicKey,
  text: string,
  value: string,
  timestamp: Timestamp,
  statePath: string,
  options?: SwitchOptions,
): Promise<string | null>;

export const version: string;
