/**
 * @file trl_list.h
 * @brief Doubly linked lists with a built-in cursor, and FIFO/LIFO queues.
 */
#ifndef TRZEP_TRL_LIST_H
#define TRZEP_TRL_LIST_H

#include <stdint.h>

#include "trl_common.h"

TRL_BEGIN_DECLS

/**
 * @defgroup trl_lists Lists and queues
 * @brief Doubly linked lists with a built-in cursor, and FIFO/LIFO queues.
 *
 * Both hold opaque item pointers.
 * Neither container compares or owns its items: releasing a container
 * releases its nodes only and the caller releases the items. An absent item
 * ends a scan, so items should never be null. Records and nodes come from the
 * fatal allocator (nothing here reports an allocation failure) and are
 * released with free().
 *
 * Every operation accepts a null container and then does nothing, returning
 * 0 or a null item. The containers take no lock: a caller sharing one
 * between threads serialises every operation on it, cursor moves included.
 * @{
 */

typedef struct trl_list trl_list;
typedef struct trl_list_node trl_list_node;

/** A node of a list. */
struct trl_list_node {
    trl_list *owner;     /**< the list holding the node; never read */
    trl_list_node *prev; /**< null on the first node */
    trl_list_node *next; /**< null on the last node */
    void *item;          /**< the item it holds */
};

/** A list; its fields belong to the operations below. */
struct trl_list {
    trl_list_node *cursor; /**< moved by scans, insertions and removals */
    trl_list_node *first;  /**< null on an empty list */
    trl_list_node *last;   /**< null on an empty list */
    int32_t count;         /**< number of nodes */
};

/** New empty list (no cursor). Release with trl_list_free. */
TRL_API trl_list *trl_list_new(void);

/** Releases every node and the list itself; the items are left alone. */
TRL_API void trl_list_free(trl_list *list);

/** Item of the first node, with the cursor moved there; null on an empty
 * list, whose cursor is then null too. */
TRL_API void *trl_list_first(trl_list *list);
/** Item of the last node, with the cursor moved there; null on an empty
 * list, whose cursor is then null too. */
TRL_API void *trl_list_last(trl_list *list);

/** Item of the node after the cursor, with the cursor moved there. Past the
 * end, or with no cursor, returns null and leaves the cursor where it is:
 * after a scan runs out the cursor stays on the last node. */
TRL_API void *trl_list_next(trl_list *list);
/** Item of the node before the cursor, with the cursor moved there. Past the
 * start, or with no cursor, returns null and leaves the cursor where it is:
 * after a scan runs out the cursor stays on the first node. */
TRL_API void *trl_list_prev(trl_list *list);

/** Item of the cursor node, or null with no cursor. The cursor stays. */
TRL_API void *trl_list_current(trl_list *list);

/** Inserts a new node holding `item` before the first, moves the cursor onto
 * it and returns 1. */
TRL_API int trl_list_prepend(trl_list *list, void *item);
/** Inserts a new node holding `item` after the last, moves the cursor onto it
 * and returns 1. */
TRL_API int trl_list_append(trl_list *list, void *item);
/** Inserts a new node holding `item` right after the cursor node (with no
 * cursor: as trl_list_append), moves the cursor onto it and returns 1. */
TRL_API int trl_list_insert_after(trl_list *list, void *item);
/** Inserts a new node holding `item` right before the cursor node (with no
 * cursor: as trl_list_prepend), moves the cursor onto it and returns 1. */
TRL_API int trl_list_insert_before(trl_list *list, void *item);

/** Removes the cursor node (not its item) and returns the item of the node
 * that followed it, with the cursor moved there. When none followed, the
 * cursor goes to the new last node (null on an emptied list) and the result
 * is null. With no cursor nothing changes and the result is null. Only the
 * returned position is a valid cursor afterwards. */
TRL_API void *trl_list_remove_next(trl_list *list);

/** The mirror image: returns the item of the node that preceded the removed
 * one, or, when none did, moves the cursor to the new first node and returns
 * null. */
TRL_API void *trl_list_remove_prev(trl_list *list);

/** Number of nodes. */
TRL_API int32_t trl_list_count(const trl_list *list);

/** Item at `position`, counted from 1; null for a position below 1 or above
 * the count. Walks from the front; the cursor stays. */
TRL_API void *trl_list_nth(const trl_list *list, int32_t position);

/** Queue modes (trl_queue::mode). */
enum {
    TRL_QUEUE_FIFO = 1, /**< pop returns items in the order pushed */
    TRL_QUEUE_LIFO = 2  /**< pop returns the newest item first */
};

typedef struct trl_queue_node trl_queue_node;

/** A node of a queue. */
struct trl_queue_node {
    trl_queue_node *next; /**< the node popped after this one, or null */
    void *item;           /**< the item it holds */
};

/** A queue; its fields belong to the operations below. */
typedef struct trl_queue {
    trl_queue_node *head; /**< taken by the next pop */
    trl_queue_node *tail; /**< FIFO pushes link after it */
    uint32_t mode;        /**< TRL_QUEUE_FIFO or TRL_QUEUE_LIFO, fixed */
    int32_t count;        /**< number of nodes */
} trl_queue;

/** New empty queue working in `mode`. Release with trl_queue_free. */
TRL_API trl_queue *trl_queue_new(uint32_t mode);

/** Releases every node and the queue itself; the items are left alone. */
TRL_API void trl_queue_free(trl_queue *queue);

/** Stores `item` and returns 1. The first item of an empty queue is always
 * stored; later ones only in modes TRL_QUEUE_FIFO and TRL_QUEUE_LIFO: any
 * other mode refuses them (0) and leaves the queue unchanged. */
TRL_API int trl_queue_push(trl_queue *queue, void *item);

/** Removes the head node and returns its item; null when empty. */
TRL_API void *trl_queue_pop(trl_queue *queue);

/** Item of the head node, left in place; null when empty. */
TRL_API void *trl_queue_peek(const trl_queue *queue);

/** Number of nodes. */
TRL_API int32_t trl_queue_count(const trl_queue *queue);

/** Item at `position` from the head, counted from 1; null for a position
 * below 1 or above the count. */
TRL_API void *trl_queue_nth(const trl_queue *queue, int32_t position);

/** @} */

TRL_END_DECLS

#endif
