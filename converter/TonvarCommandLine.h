#pragma once

class CNixEncoder;

// Tonvar's command line. main() only calls TonvarMain, so that tests run the whole
// program in-process.

// A new encoder for the codec number (0 and 1 give the same one), owned by the caller,
// or null when the codec is unknown or its program is missing.
CNixEncoder* FindEncoder(long codec);

// The program: parses the arguments, converts, prints at most one line on standard
// output (the usage and notice texts excepted) and returns the exit code: 0, or 1001,
// 1002, 1004 or 1005 (a parent sees them cut to 8 bits).
int TonvarMain(int argc, char** argv);
