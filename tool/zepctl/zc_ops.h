// The command handlers. Each returns zepctl's exit status; a failed request
// throws std::system_error, which the caller turns into the error output.
#ifndef ZEPCTL_ZC_OPS_H
#define ZEPCTL_ZC_OPS_H

#include "zc_table.h"

namespace zepctl {

int run_state(Context &, const Invocation &);
int run_stats(Context &, const Invocation &);
int run_config(Context &, const Invocation &);
int run_config_string(Context &, const Invocation &);
int run_latest_version(Context &, const Invocation &);
int run_location(Context &, const Invocation &);
int run_available(Context &, const Invocation &);
int run_debug_level(Context &, const Invocation &);
int run_subscribe(Context &, const Invocation &);
int run_unsubscribe(Context &, const Invocation &);
// With --wait this hands over to run_check_wait; without it, it returns as soon as the request is
// made.
int run_check(Context &, const Invocation &);

int run_var_get(Context &, const Invocation &);
int run_var_set(Context &, const Invocation &);
int run_install_get(Context &, const Invocation &);
int run_install_set(Context &, const Invocation &);
int run_upstream_queue(Context &, const Invocation &);
int run_upstream_cancel(Context &, const Invocation &);
int run_messages_list(Context &, const Invocation &);
int run_messages_get(Context &, const Invocation &);
int run_messages_ack(Context &, const Invocation &);

// The status is the command's own, 128 plus the signal number if a signal ended it, or 127 or 126
// when it could not be started.
int run_lock(Context &, const Invocation &);
// Runs until a stop signal, which counts as success, or until the channel closes, which gives
// exit_unreachable.
int run_watch(Context &, const Invocation &);
int run_check_wait(Context &, const Invocation &);

}  // namespace zepctl

#endif
