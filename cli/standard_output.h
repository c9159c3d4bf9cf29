#pragma once
// Standard output written whole, past short writes and interruptions, for every program
// of this folder, and how they end when it fails.
//
// A reader that goes away (`| head`) ends a program as it ends the other programs of a
// pipeline: quietly, killed by SIGPIPE (status 141 in the shell), but only after what it
// stored in an archive is committed. Any other error (a full disk, an NFS server's error
// at close) is one line on standard error and exit status 1.

#include <string_view>

namespace tavik::cli {

// Writes all of text to standard output. False, with errno set, when that fails.
bool write_to_standard_output(std::string_view text);

// Called first in main: a write to a pipe without reader then fails with EPIPE rather than
// killing the process at once, so that the program can finish its archive first; a write
// past the process's file size limit fails with EFBIG, told as a full disk is, rather than
// ending the process without a word (SIGXFSZ).
void ignore_write_signals();

// Flushes stdio's buffer and closes standard output, where a file system may report what
// earlier writes could not (NFS, delayed allocation). False, with errno set, on an error;
// a standard output that was never open is none (nothing written to it was lost unnoticed).
bool close_standard_output();

// True when standard output is a pipe whose reader has gone: it has no use for more, and
// a program waiting for input may end now rather than at its next write.
bool standard_output_reader_gone();

bool is_closed_pipe(int error);

// Ends the process by SIGPIPE, as a pipe's writer ends when nothing handles the signal.
[[noreturn]] void end_as_closed_pipe();

// "tavik-decode: writing standard output: No space left on device"
void report_output_error(const char* program, int error);

// Closes standard output at the end of a run that wrote it all: exit_code when that
// succeeds, else 1 after report_output_error (or the end of a closed pipe).
int end_standard_output(const char* program, int exit_code);

} // namespace tavik::cli
