/*
 * Checks a doubly linked list that carries its own cursor, and a queue with a selectable order, by
 * calling them and then looking into their records. Items are addresses in a static array, so an
 * index identifies each one. The list tests turn on the cursor: scans set it, insertions put it on
 * the new node and removals move it to a neighbour. Expected orders are compared through a walk
 * over the raw links, which leaves the cursor where the tested call put it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "trzep/trl_list.h"

namespace {

// Distinct item addresses with readable names.
int items[10];
// The containers are compared by address; the int behind it matters only to the sorted insertion.
void *it(int i) { return &items[i]; }

// Checks the links both ways against `count` and returns the items in order as
// indexes into `items`.
std::vector<int> contents(const trl_list *list)
{
    std::vector<int> out;
    const trl_list_node *prev = nullptr;
    // Follows the links directly instead of calling first and next, so a caller can still check
    // the cursor afterwards.
    for (const trl_list_node *n = list->first; n != nullptr; n = n->next) {
        EXPECT_EQ(n->prev, prev);
        EXPECT_EQ(n->owner, list);
        // The distance from the start of the array is the index: it(3) gives 3.
        out.push_back(static_cast<int>(static_cast<int *>(n->item) - items));
        prev = n;
    }
    EXPECT_EQ(list->last, prev);
    EXPECT_EQ(static_cast<int32_t>(out.size()), list->count);
    // The ends must be null exactly when the count is 0, so a removal that leaves a stale end
    // pointer shows here.
    EXPECT_EQ(list->first == nullptr, list->count == 0);
    EXPECT_EQ(list->last == nullptr, list->count == 0);
    return out;
}

using V = std::vector<int>;

struct ListFixture : ::testing::Test {
    trl_list *list = trl_list_new();
    ~ListFixture() override { trl_list_free(list); }
    // Returns void because ASSERT_EQ needs that; a failure ends this helper, not the calling test.
    // Afterwards the cursor is on the last item appended, so tests that need another position set
    // it themselves.
    void fill(const V &v)
    {
        for (int i : v)
            ASSERT_EQ(trl_list_append(list, it(i)), 1);
    }
};

// A null list gives null for items and 0 for counts and insertions, the same answers as an empty
// or refusing list.
TEST(List, AbsentContainerDoesNothing)
{
    EXPECT_EQ(trl_list_first(nullptr), nullptr);
    EXPECT_EQ(trl_list_last(nullptr), nullptr);
    EXPECT_EQ(trl_list_next(nullptr), nullptr);
    EXPECT_EQ(trl_list_prev(nullptr), nullptr);
    EXPECT_EQ(trl_list_current(nullptr), nullptr);
    EXPECT_EQ(trl_list_prepend(nullptr, it(0)), 0);
    EXPECT_EQ(trl_list_append(nullptr, it(0)), 0);
    EXPECT_EQ(trl_list_insert_after(nullptr, it(0)), 0);
    EXPECT_EQ(trl_list_insert_before(nullptr, it(0)), 0);
    EXPECT_EQ(trl_list_remove_next(nullptr), nullptr);
    EXPECT_EQ(trl_list_remove_prev(nullptr), nullptr);
    EXPECT_EQ(trl_list_count(nullptr), 0);
    EXPECT_EQ(trl_list_nth(nullptr, 1), nullptr);
    trl_list_free(nullptr);
}

TEST_F(ListFixture, EmptyListHasNoCursor)
{
    EXPECT_EQ(list->cursor, nullptr);
    // A scan started on an empty list must not invent a cursor.
    EXPECT_EQ(trl_list_first(list), nullptr);
    EXPECT_EQ(list->cursor, nullptr);
    EXPECT_EQ(trl_list_next(list), nullptr);
    EXPECT_EQ(trl_list_last(list), nullptr);
    EXPECT_EQ(trl_list_prev(list), nullptr);
    EXPECT_EQ(trl_list_current(list), nullptr);
    EXPECT_EQ(trl_list_remove_next(list), nullptr);
    EXPECT_EQ(trl_list_remove_prev(list), nullptr);
    EXPECT_EQ(trl_list_count(list), 0);
}

// Running off either end returns null but keeps the cursor on the edge node. An insertion after a
// finished scan therefore lands at that edge.
TEST_F(ListFixture, ScanPastTheEndLeavesCursorOnLastNode)
{
    fill({1, 2, 3});
    EXPECT_EQ(trl_list_first(list), it(1));
    EXPECT_EQ(trl_list_next(list), it(2));
    EXPECT_EQ(trl_list_next(list), it(3));
    EXPECT_EQ(trl_list_next(list), nullptr);
    // A repeated call at the edge gives null again and does not wrap round to the first node.
    EXPECT_EQ(trl_list_next(list), nullptr);
    EXPECT_EQ(list->cursor, list->last);
    EXPECT_EQ(trl_list_current(list), it(3));
    ASSERT_EQ(trl_list_insert_after(list, it(4)), 1);  // appends
    EXPECT_EQ(contents(list), (V{1, 2, 3, 4}));
    // The insertion moved the cursor from 3 to the new node.
    EXPECT_EQ(trl_list_current(list), it(4));

    EXPECT_EQ(trl_list_last(list), it(4));
    EXPECT_EQ(trl_list_prev(list), it(3));
    EXPECT_EQ(trl_list_prev(list), it(2));
    EXPECT_EQ(trl_list_prev(list), it(1));
    EXPECT_EQ(trl_list_prev(list), nullptr);
    EXPECT_EQ(list->cursor, list->first);
    ASSERT_EQ(trl_list_insert_before(list, it(0)), 1);  // prepends
    EXPECT_EQ(contents(list), (V{0, 1, 2, 3, 4}));
    EXPECT_EQ(list->cursor, list->first);
}

TEST_F(ListFixture, InsertionsWithoutCursorActAsPrependAndAppend)
{
    ASSERT_EQ(trl_list_insert_after(list, it(2)), 1);
    ASSERT_EQ(trl_list_insert_after(list, it(3)), 1);  // cursor is on 2 now
    // Clearing the field by hand gives a filled list without a cursor. From 2, 3 the next
    // insertion must then go to the far end, giving 2, 3, 4, and the one after it to the front,
    // giving 1, 2, 3, 4.
    list->cursor = nullptr;
    ASSERT_EQ(trl_list_insert_after(list, it(4)), 1);
    list->cursor = nullptr;
    ASSERT_EQ(trl_list_insert_before(list, it(1)), 1);
    EXPECT_EQ(trl_list_current(list), it(1));
    ASSERT_EQ(trl_list_prepend(list, it(0)), 1);
    EXPECT_EQ(trl_list_current(list), it(0));
    ASSERT_EQ(trl_list_append(list, it(5)), 1);
    EXPECT_EQ(trl_list_current(list), it(5));
    EXPECT_EQ(contents(list), (V{0, 1, 2, 3, 4, 5}));
}

TEST_F(ListFixture, InsertAtCursorInTheMiddle)
{
    fill({1, 4});
    trl_list_first(list);
    ASSERT_EQ(trl_list_insert_after(list, it(2)), 1);
    // The cursor already moved to 2, so 3 goes behind it; had it stayed on 1, the order would be
    // 1, 3, 2, 4.
    ASSERT_EQ(trl_list_insert_after(list, it(3)), 1);
    EXPECT_EQ(contents(list), (V{1, 2, 3, 4}));
    trl_list_last(list);
    ASSERT_EQ(trl_list_insert_before(list, it(9)), 1);
    EXPECT_EQ(trl_list_current(list), it(9));
    EXPECT_EQ(contents(list), (V{1, 2, 3, 9, 4}));
}

// The idiom the event loop uses to keep its lists sorted.
void sorted_insert(trl_list *list, int value)
{
    // Stops at the first item that is not smaller, so an equal value goes in front of those
    // already there. The cursor is then on the right node for the insertion; when nothing stops
    // the scan, the value is the largest and is appended.
    for (void *p = trl_list_first(list); p != nullptr; p = trl_list_next(list))
        if (*static_cast<int *>(p) >= value) {
            trl_list_insert_before(list, it(value));
            return;
        }
    trl_list_append(list, it(value));
}

TEST_F(ListFixture, SortedInsertionIdiom)
{
    // Each item gets its own index as its value, so the indexes that contents returns can be read
    // as the sorted values.
    for (int i = 0; i < 10; ++i)
        items[i] = i;
    for (int v : {5, 3, 9})
        sorted_insert(list, v);
    EXPECT_EQ(trl_list_first(list), it(3));
    EXPECT_EQ(trl_list_last(list), it(9));
    EXPECT_EQ(trl_list_count(list), 3);
    // Covers the front (0 before 3), the gaps (7 before 9, 4 before 5) and a place behind an
    // earlier insertion (1 between 0 and 3).
    for (int v : {0, 7, 4, 1})
        sorted_insert(list, v);
    EXPECT_EQ(contents(list), (V{0, 1, 3, 4, 5, 7, 9}));
}

struct RemoveCase {
    const char *what;
    V before;
    int cursor_at;  // position from 1
    bool next;      // remove_next or remove_prev
    int returned;   // index into items, -1 for null
    V after;
    int cursor_after;  // index into items, -1 for null
};

// Both calls remove the node under the cursor, not its neighbour; the direction says where the
// cursor goes and whose item is returned. With no neighbour that way the result is null and the
// cursor falls back to the other side: remove_next on 3 in 1, 2, 3 returns null and leaves it on
// 2.
TEST(List, RemoveAtCursor)
{
    const RemoveCase cases[] = {
        {"next on the only node", {1}, 1, true, -1, {}, -1},
        {"next on the last of three", {1, 2, 3}, 3, true, -1, {1, 2}, 2},
        {"next in the middle", {1, 2, 3}, 2, true, 3, {1, 3}, 3},
        {"next on the first", {1, 2, 3}, 1, true, 2, {2, 3}, 2},
        {"prev on the only node", {1}, 1, false, -1, {}, -1},
        {"prev on the first of three", {1, 2, 3}, 1, false, -1, {2, 3}, 2},
        {"prev in the middle", {1, 2, 3}, 2, false, 1, {1, 3}, 1},
        {"prev on the last", {1, 2, 3}, 3, false, 2, {1, 2}, 2},
    };
    for (const RemoveCase &c : cases) {
        SCOPED_TRACE(c.what);
        trl_list *list = trl_list_new();
        for (int i : c.before)
            trl_list_append(list, it(i));
        // Appending left the cursor on the last node; from the first, cursor_at - 1 steps reach
        // the wanted one.
        trl_list_first(list);
        for (int i = 1; i < c.cursor_at; ++i)
            trl_list_next(list);
        void *got = c.next ? trl_list_remove_next(list) : trl_list_remove_prev(list);
        EXPECT_EQ(got, c.returned < 0 ? nullptr : it(c.returned));
        EXPECT_EQ(contents(list), c.after);
        EXPECT_EQ(trl_list_current(list), c.cursor_after < 0 ? nullptr : it(c.cursor_after));
        if (c.after.empty()) {
            EXPECT_EQ(list->cursor, nullptr);
        }
        trl_list_free(list);
    }
}

TEST_F(ListFixture, ScanAndRemoveIdiom)
{
    fill({0, 1, 2, 3, 4, 5, 6});
    void *p = trl_list_first(list);
    while (p != nullptr) {
        int index = static_cast<int>(static_cast<int *>(p) - items);
        // remove_next already steps to the following item, so calling next as well would skip one.
        // At 6 it returns null, which ends the loop, although the cursor has fallen back to 5.
        p = index % 2 == 0 ? trl_list_remove_next(list) : trl_list_next(list);
    }
    EXPECT_EQ(contents(list), (V{1, 3, 5}));

    // Emptying: drop the first item, then each item remove_next hands back.
    std::vector<void *> dropped{trl_list_first(list)};
    // A null result means no following item, which equals an empty list only because the scan
    // started at the first node.
    while (void *q = trl_list_remove_next(list))
        dropped.push_back(q);
    EXPECT_EQ(dropped, (std::vector<void *>{it(1), it(3), it(5)}));
    EXPECT_EQ(contents(list), V{});
    EXPECT_EQ(list->cursor, nullptr);
}

// Positions count from 1, and anything outside 1 to the count gives null. Looking up by position
// leaves the cursor on 5.
TEST_F(ListFixture, NthBoundsAndCursorKept)
{
    fill({4, 5, 6});
    trl_list_first(list);
    trl_list_next(list);
    const struct {
        int32_t position;
        void *expected;
    } rows[] = {{0, nullptr}, {-1, nullptr}, {INT32_MIN, nullptr}, {4, nullptr},
                {1, it(4)},   {2, it(5)},    {3, it(6)}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.position);
        EXPECT_EQ(trl_list_nth(list, r.position), r.expected);
    }
    EXPECT_EQ(trl_list_current(list), it(5));
}

TEST(Queue, AbsentContainerDoesNothing)
{
    EXPECT_EQ(trl_queue_push(nullptr, it(0)), 0);
    EXPECT_EQ(trl_queue_pop(nullptr), nullptr);
    EXPECT_EQ(trl_queue_peek(nullptr), nullptr);
    EXPECT_EQ(trl_queue_count(nullptr), 0);
    EXPECT_EQ(trl_queue_nth(nullptr, 1), nullptr);
    trl_queue_free(nullptr);
}

// Peek and nth follow the order of popping in both modes: position 1 is the next item to leave, so
// one expected row serves all three.
TEST(Queue, FifoAndLifoOrder)
{
    const struct {
        uint32_t mode;
        std::vector<void *> popped;
    } rows[] = {{TRL_QUEUE_FIFO, {it(0), it(1), it(2)}}, {TRL_QUEUE_LIFO, {it(2), it(1), it(0)}}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.mode);
        trl_queue *q = trl_queue_new(r.mode);
        EXPECT_EQ(q->mode, r.mode);
        EXPECT_EQ(trl_queue_peek(q), nullptr);
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(trl_queue_push(q, it(i)), 1);
        EXPECT_EQ(trl_queue_count(q), 3);
        EXPECT_EQ(trl_queue_peek(q), r.popped[0]);
        for (int32_t i = 1; i <= 3; ++i)
            EXPECT_EQ(trl_queue_nth(q, i), r.popped[i - 1]);
        EXPECT_EQ(trl_queue_nth(q, 0), nullptr);
        EXPECT_EQ(trl_queue_nth(q, 4), nullptr);
        EXPECT_EQ(trl_queue_nth(q, -2), nullptr);
        std::vector<void *> out;
        for (int i = 0; i < 3; ++i)
            out.push_back(trl_queue_pop(q));
        EXPECT_EQ(out, r.popped);
        EXPECT_EQ(trl_queue_pop(q), nullptr);
        // Both ends must be cleared by the last pop, or the next push would link to a released
        // node.
        EXPECT_EQ(q->head, nullptr);
        EXPECT_EQ(q->tail, nullptr);
        EXPECT_EQ(trl_queue_count(q), 0);

        // Usable again after draining, and interleaving keeps the order.
        trl_queue_push(q, it(5));
        trl_queue_push(q, it(6));
        EXPECT_EQ(trl_queue_pop(q), r.mode == TRL_QUEUE_FIFO ? it(5) : it(6));
        // With 7 pushed after one pop, first-in order goes on with 6, 7, while last-in order gives
        // 7 before the older 5.
        trl_queue_push(q, it(7));
        EXPECT_EQ(trl_queue_pop(q), r.mode == TRL_QUEUE_FIFO ? it(6) : it(7));
        EXPECT_EQ(trl_queue_pop(q), r.mode == TRL_QUEUE_FIFO ? it(7) : it(5));
        EXPECT_EQ(trl_queue_count(q), 0);
        trl_queue_push(q, it(8));  // left in the queue: free releases the node
        trl_queue_free(q);
    }
}

TEST(Queue, UnknownModeTakesOnlyItsFirstItem)
{
    trl_queue *q = trl_queue_new(3);
    EXPECT_EQ(trl_queue_push(q, it(0)), 1);
    // An order is needed only once there is something to be ordered against; the refused item is
    // not stored, and the count stays 1.
    EXPECT_EQ(trl_queue_push(q, it(1)), 0);
    EXPECT_EQ(trl_queue_count(q), 1);
    EXPECT_EQ(trl_queue_peek(q), it(0));
    EXPECT_EQ(trl_queue_pop(q), it(0));
    EXPECT_EQ(trl_queue_push(q, it(2)), 1);  // empty again: accepted
    EXPECT_EQ(trl_queue_pop(q), it(2));
    trl_queue_free(q);
}

}  // namespace
