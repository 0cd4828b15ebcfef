// Doubly linked list of opaque items with a cursor shared by every operation.
#include "trzep/trl_list.h"

#include <cassert>
#include <cstdlib>

#include "support/trl_list_internal.h"
#include "trzep/trl_alloc.h"

namespace {

// The node keeps the bare item pointer, so freeing a node never frees its item. Both links stay
// null until one of the link functions places the node.
trl_list_node *new_node(trl_list *list, void *item)
{
    auto *node = static_cast<trl_list_node *>(trl_malloc(sizeof(trl_list_node)));
    node->owner = list;
    node->prev = nullptr;
    node->next = nullptr;
    node->item = item;
    return node;
}

// Finishes every insertion: count, cursor, result.
int inserted(trl_list *list, trl_list_node *node)
{
    // Leaving the cursor on the new node means a following trl_list_next continues behind it, and
    // repeated trl_list_insert_after calls keep their order: with the cursor on A, inserting B
    // then C gives A, B, C.
    list->count++;
    list->cursor = node;
    assert((list->first == nullptr) == (list->count == 0));
    return 1;
}

// A stored null item reads the same as "no node", so a walk that tests the returned item stops
// early at it.
void *item_of(const trl_list_node *node)
{
    return node != nullptr ? node->item : nullptr;
}

// Takes the cursor node out of the chain; the cursor is left for the caller
// to place.
void unlink_cursor(trl_list *list)
{
    // The cursor must not be null here; callers check this or require it of their own callers.
    trl_list_node *node = list->cursor;
    // Which neighbours exist decides whether first or last must move. With A, B, C and the cursor
    // on A, only next is set: B loses its prev link and becomes first, while last stays C.
    if (node->prev != nullptr && node->next != nullptr) {
        node->prev->next = node->next;
        node->next->prev = node->prev;
    } else if (node->next != nullptr) {
        node->next->prev = nullptr;
        list->first = node->next;
    } else if (node->prev != nullptr) {
        node->prev->next = nullptr;
        list->last = node->prev;
    } else {
        list->first = nullptr;
        list->last = nullptr;
    }
    // Cleared so that it can't keep pointing at a node the caller is about to free.
    list->cursor = nullptr;
    list->count--;
    assert(list->count >= 0);
}

int link_last(trl_list *list, trl_list_node *node)
{
    node->next = nullptr;
    node->prev = list->last;
    if (list->last != nullptr)
        list->last->next = node;
    else
        list->first = node;
    list->last = node;
    return inserted(list, node);
}

}  // namespace

int trl_list_link_first(trl_list *list, trl_list_node *node)
{
    node->prev = nullptr;
    node->next = list->first;
    if (list->first != nullptr)
        list->first->prev = node;
    else
        list->last = node;
    list->first = node;
    return inserted(list, node);
}

int trl_list_link_after(trl_list *list, trl_list_node *node)
{
    trl_list_node *at = list->cursor;
    // Within these operations the cursor is null only while the list is empty, so this appends the
    // first node.
    if (at == nullptr)
        return link_last(list, node);
    node->prev = at;
    node->next = at->next;
    if (at->next != nullptr)
        at->next->prev = node;
    else
        list->last = node;
    at->next = node;
    return inserted(list, node);
}

// Precondition: the cursor is on a node, as it is dereferenced unchecked. The removed node's
// memory passes to the caller through `removed`.
void *trl_list_unlink_next(trl_list *list, trl_list_node **removed)
{
    trl_list_node *following = list->cursor->next;
    *removed = list->cursor;
    unlink_cursor(list);
    // After removing the last node the cursor falls back to the new last one, yet null is
    // returned. From A, B with the cursor on B, the result is null and the cursor rests on A, so a
    // removing loop ends there.
    list->cursor = following != nullptr ? following : list->last;
    return item_of(following);
}

extern "C" {

trl_list *trl_list_new(void)
{
    auto *list = static_cast<trl_list *>(trl_malloc(sizeof(trl_list)));
    list->cursor = nullptr;
    list->first = nullptr;
    list->last = nullptr;
    list->count = 0;
    return list;
}

// Releases the nodes and the list but not the items. Each node goes to std::free by its own
// address, so a node linked in by a caller must sit at the start of its heap block.
void trl_list_free(trl_list *list)
{
    if (list == nullptr)
        return;
    trl_list_node *node = list->first;
    while (node != nullptr) {
        trl_list_node *following = node->next;
        if (following != nullptr)
            following->prev = nullptr;
        node->prev = nullptr;
        node->next = nullptr;
        std::free(node);
        node = following;
    }
    std::free(list);
}

void *trl_list_first(trl_list *list)
{
    if (list == nullptr)
        return nullptr;
    list->cursor = list->first;
    return item_of(list->cursor);
}

void *trl_list_last(trl_list *list)
{
    if (list == nullptr)
        return nullptr;
    list->cursor = list->last;
    return item_of(list->cursor);
}

// At the end this returns null without moving the cursor, so trl_list_current still gives the last
// item and trl_list_insert_after appends.
void *trl_list_next(trl_list *list)
{
    if (list == nullptr || list->cursor == nullptr || list->cursor->next == nullptr)
        return nullptr;
    list->cursor = list->cursor->next;
    return list->cursor->item;
}

void *trl_list_prev(trl_list *list)
{
    if (list == nullptr || list->cursor == nullptr || list->cursor->prev == nullptr)
        return nullptr;
    list->cursor = list->cursor->prev;
    return list->cursor->item;
}

void *trl_list_current(trl_list *list)
{
    return list != nullptr ? item_of(list->cursor) : nullptr;
}

int trl_list_prepend(trl_list *list, void *item)
{
    if (list == nullptr)
        return 0;
    return trl_list_link_first(list, new_node(list, item));
}

int trl_list_append(trl_list *list, void *item)
{
    if (list == nullptr)
        return 0;
    return link_last(list, new_node(list, item));
}

int trl_list_insert_after(trl_list *list, void *item)
{
    if (list == nullptr)
        return 0;
    return trl_list_link_after(list, new_node(list, item));
}

int trl_list_insert_before(trl_list *list, void *item)
{
    if (list == nullptr)
        return 0;
    trl_list_node *at = list->cursor;
    if (at == nullptr)
        return trl_list_prepend(list, item);
    // The new node takes over the link from the cursor's predecessor, or becomes first when there
    // is none, and the cursor then moves back onto it.
    trl_list_node *node = new_node(list, item);
    node->next = at;
    node->prev = at->prev;
    if (at->prev != nullptr)
        at->prev->next = node;
    else
        list->first = node;
    at->prev = node;
    return inserted(list, node);
}

void *trl_list_remove_next(trl_list *list)
{
    if (list == nullptr || list->cursor == nullptr)
        return nullptr;
    trl_list_node *removed = nullptr;
    void *item = trl_list_unlink_next(list, &removed);
    std::free(removed);
    return item;
}

void *trl_list_remove_prev(trl_list *list)
{
    if (list == nullptr || list->cursor == nullptr)
        return nullptr;
    // Saved before unlinking, since unlink_cursor clears the cursor and the node is freed before
    // the cursor is placed again.
    trl_list_node *preceding = list->cursor->prev;
    trl_list_node *removed = list->cursor;
    unlink_cursor(list);
    std::free(removed);
    // Removing the first node returns null but leaves the cursor on the new first one, or null if
    // the list is now empty.
    list->cursor = preceding != nullptr ? preceding : list->first;
    return item_of(preceding);
}

int32_t trl_list_count(const trl_list *list)
{
    return list != nullptr ? list->count : 0;
}

// Positions count from 1: position 3 takes two steps from first. The cursor is left alone, so this
// can be used in the middle of a walk.
void *trl_list_nth(const trl_list *list, int32_t position)
{
    if (list == nullptr || position <= 0 || position > list->count)
        return nullptr;
    const trl_list_node *node = list->first;
    for (int32_t i = 1; i < position; ++i)
        node = node->next;
    return node->item;
}

}  // extern "C"
