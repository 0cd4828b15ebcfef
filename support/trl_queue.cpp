// Singly linked queue of opaque items, first-in-first-out or last-in-first-out.
#include <cassert>
#include <cstdlib>

#include "support/trl_list_internal.h"
#include "trzep/trl_alloc.h"
#include "trzep/trl_list.h"

void trl_queue_push_node(trl_queue *queue, trl_queue_node *node)
{
    assert(queue->mode == TRL_QUEUE_FIFO);
    node->next = nullptr;
    // Emptiness is judged by the count, so tail is followed only when a node is there.
    if (queue->count == 0)
        queue->head = node;
    else
        queue->tail->next = node;
    queue->tail = node;
    queue->count++;
}

// Takes from the head in either mode, because the mode only decides where a push links. The node
// passes to the caller with its old next link still set.
trl_queue_node *trl_queue_pop_node(trl_queue *queue)
{
    if (queue->count <= 0)
        return nullptr;
    queue->count--;
    trl_queue_node *node = queue->head;
    queue->head = node->next;
    // Without this, tail would keep pointing at the node just handed out.
    if (queue->count == 0) {
        queue->head = nullptr;
        queue->tail = nullptr;
    }
    assert((queue->head == nullptr) == (queue->count == 0));
    return node;
}

extern "C" {

// The mode is stored unchecked; an unknown one shows up only when a second item is pushed and
// refused.
trl_queue *trl_queue_new(uint32_t mode)
{
    auto *queue = static_cast<trl_queue *>(trl_malloc(sizeof(trl_queue)));
    queue->head = nullptr;
    queue->tail = nullptr;
    queue->mode = mode;
    queue->count = 0;
    return queue;
}

// Frees the nodes and the queue; items still queued are left to their owner.
void trl_queue_free(trl_queue *queue)
{
    if (queue == nullptr)
        return;
    trl_queue_node *node = queue->head;
    while (node != nullptr) {
        trl_queue_node *following = node->next;
        std::free(node);
        node = following;
    }
    std::free(queue);
}

int trl_queue_push(trl_queue *queue, void *item)
{
    if (queue == nullptr)
        return 0;
    auto *node = static_cast<trl_queue_node *>(trl_malloc(sizeof(trl_queue_node)));
    node->next = nullptr;
    node->item = item;
    if (queue->count == 0) {
        // Whatever the mode: an unknown mode still takes its first item.
        queue->head = node;
        queue->tail = node;
        queue->count = 1;
        return 1;
    }
    // After pushing 1, 2, 3, FIFO pops 1, 2, 3 and LIFO pops 3, 2, 1. In LIFO mode tail stays on
    // the oldest node.
    switch (queue->mode) {
    case TRL_QUEUE_FIFO:
        queue->tail->next = node;
        queue->tail = node;
        break;
    case TRL_QUEUE_LIFO:
        node->next = queue->head;
        queue->head = node;
        break;
    default:
        // The refused item still belongs to the caller, and the count is unchanged.
        std::free(node);
        return 0;
    }
    queue->count++;
    return 1;
}

// Null means a null queue, an empty one or a stored null item; trl_queue_count before the call
// tells them apart.
void *trl_queue_pop(trl_queue *queue)
{
    if (queue == nullptr)
        return nullptr;
    trl_queue_node *node = trl_queue_pop_node(queue);
    if (node == nullptr)
        return nullptr;
    void *item = node->item;
    std::free(node);
    return item;
}

void *trl_queue_peek(const trl_queue *queue)
{
    if (queue == nullptr || queue->head == nullptr)
        return nullptr;
    return queue->head->item;
}

int32_t trl_queue_count(const trl_queue *queue)
{
    return queue != nullptr ? queue->count : 0;
}

// Position 1 is the item the next pop would return, so under LIFO the newest comes first.
void *trl_queue_nth(const trl_queue *queue, int32_t position)
{
    if (queue == nullptr || position <= 0 || position > queue->count)
        return nullptr;
    const trl_queue_node *node = queue->head;
    for (int32_t i = 1; i < position; ++i)
        node = node->next;
    return node->item;
}

}  // extern "C"
