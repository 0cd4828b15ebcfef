// The monitor socket: a Unix-domain listening socket on which the update
// agent pushes one progress record per connection, served by a select loop
// that runs a timeout callback whenever a second passes without a connection.
#ifndef ZEPPROGRESS_ZP_MONITOR_H
#define ZEPPROGRESS_ZP_MONITOR_H

// Run on every quiet second with the loop's user data; nonzero ends the loop.
using zp_timeout_callback = int (*)(void *user_data);

// Time a connection has to deliver its whole record before it is dropped, so
// that a peer that connects and stays mute cannot stall the loop.
inline constexpr int zp_connection_timeout_ms = 1000;

// Replaces any file at `path` with a listening socket of mode 0666. Returns
// the descriptor (caller closes it), or a negative error number:
// -ENAMETOOLONG for a path of more than 107 bytes.
int open_monitor_socket(const char *path);

// Accepts one connection on `listen_fd`, takes and prints its record and
// closes it. Returns 0, or the error number of the failure (reported).
int handle_monitor_connection(int listen_fd);

// Serves the monitor socket at `path` until `callback` (may be null: the loop
// then never ends) returns nonzero, then closes and removes the socket.
// Returns 0, or the negative error number of open_monitor_socket.
int monitor_loop(const char *path, zp_timeout_callback callback, void *user_data);

#endif
