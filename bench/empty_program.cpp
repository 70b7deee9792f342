// SPDX-License-Identifier: ISC
// The floor under every command: a program that does nothing, linked like
// quillmar, so its run time is what starting and ending a process costs.
int main() { return 0; }
