// One run of the converter, from the command line to the exit code.
//
// The chain is driver -> transport-protocol handler -> multiplex handler -> record sink; the
// multiplex handler hands the frames it cuts out of a carrier back to the transport-protocol
// handler. Handlers do not own their successors: everything is created and freed here.
#pragma once

// Parses the options, converts every input and returns the exit code: the ORed bits of the
// inputs (1 not found, 2 password or decryption, 4 decompression, 8 anything else; 129 for a
// path that is neither file nor folder), or the option parser's code when it ends the run.
// While it converts, SIGHUP, SIGINT, SIGQUIT, SIGPIPE and SIGTERM end the process by that
// signal (the status a shell shows as 128 + its number) and leave no part of an output behind;
// the handlers are removed before it returns. SIGXFSZ is ignored while it runs (where its action
// was the default), so that a write past the file-size limit fails its input, not the run.
int programMain(int argc, char** argv);
