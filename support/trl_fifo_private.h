// Library-private, beside the public trzep/trl_fifo.h (for the library's
// folders and its tests; not installed): where the named pipes live.
//
// Tests (of any folder) and the simulated agent point the pipes at a folder
// of their own; the library itself never changes the directory: a client's
// own folder ("notify_dir") is passed to trl_fifo_format_path_in instead.
#ifndef TRZEP_SUPPORT_TRL_FIFO_PRIVATE_H
#define TRZEP_SUPPORT_TRL_FIFO_PRIVATE_H

#include <cstddef>

#include "trzep/trl_fifo.h"

// The agent's run directory, without the trailing slash that the pipe names
// add.
inline constexpr const char TRL_FIFO_DEFAULT_DIRECTORY[] = "/var/opt/trevanic/trzep//run";

// Pipes are made and opened as "<directory>/zep_fifo_<name>" from now on; a
// null directory restores the default. Safe to call from any thread, but
// records already made keep their path.
void trl_fifo_set_directory(const char *directory);

// Writes the pipe path for `name` into `path` (`size` bytes, NUL-terminated,
// cut to fit). Returns the untruncated length, as snprintf does.
int trl_fifo_format_path(char *path, std::size_t size, const char *name);

// As trl_fifo_format_path, for the pipes of `directory` instead.
int trl_fifo_format_path_in(char *path, std::size_t size, const char *directory, const char *name);

// Opens the pipe at `path` (cut to 255 characters) for reading without
// waiting for a writer: the descriptor is non-blocking and close-on-exec.
// Returns the record, or null when the open failed. Release with
// trl_fifo_close.
trl_fifo *trl_fifo_open_read_nowait(const char *path);

#endif
