#ifndef TRZEP_TRL_SOCKET_H
#define TRZEP_TRL_SOCKET_H

#include "trl_common.h"

TRL_BEGIN_DECLS

TRL_END_DECLS

#endif
