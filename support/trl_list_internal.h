// Node-level list and queue operations for callers that keep the node inside
// their own block (the event loop recycles its blocks instead of allocating a
// node per item). The public operations are built on these.
#ifndef TRZEP_TRL_LIST_INTERNAL_H
#define TRZEP_TRL_LIST_INTERNAL_H

#include "trzep/trl_list.h"

// As trl_list_prepend and trl_list_insert_after, with the caller's node; its
// `item` (and `owner`) are the caller's to set. Return 1.
int trl_list_link_first(trl_list *list, trl_list_node *node);
int trl_list_link_after(trl_list *list, trl_list_node *node);

// As trl_list_remove_next (a cursor is required), handing the removed node
// back in `removed` instead of releasing it.
void *trl_list_unlink_next(trl_list *list, trl_list_node **removed);

// As trl_queue_push for a first-in-first-out queue and trl_queue_pop, with
// the caller's node; pop returns null on an empty queue.
void trl_queue_push_node(trl_queue *queue, trl_queue_node *node);
trl_queue_node *trl_queue_pop_node(trl_queue *queue);

#endif
