// Taking and printing progress records.
#include "tool/zp_record.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tool/zp_console.h"
#include "tool/zp_states.h"
#include "trzep/trl_alloc.h"

namespace {

// Takes one progress record from a byte source and prints it. zp_take_record pulls the length word
// and then the body through the caller's read function, checks the length before it allocates, and
// hands the filled block to zp_print_event, which finds the name for the record's kind and prints.
// zp_handle_record_bytes runs the same path over plain memory with a moving offset. Failures in
// zp_take_record go through report, while zp_print_event only returns its error number.
struct block_free {
    void operator()(unsigned char *block) const { std::free(block); }
};
using record_block = std::unique_ptr<unsigned char[], block_free>;

// Reports through the system error printer and hands the error number back.
int report(const char *what, int error)
{
    // perror takes its text from errno, so the number is stored first; EBADMSG and EMSGSIZE are
    // picked by this code, not set by a failed call.
    errno = error;
    std::perror(what);
    return error;
}

// The name at `offset`, or null when the record has no room for it or no NUL
// inside it.
const char *record_name(const unsigned char *record, size_t length, size_t offset)
{
    // The offset test must come first: length - offset is unsigned and would wrap for a shorter
    // record. With offset 20, a length of 20 leaves no room, and at 21 the single byte must be the
    // NUL.
    if (length <= offset || std::memchr(record + offset, 0, length - offset) == nullptr)
        return nullptr;
    return reinterpret_cast<const char *>(record + offset);
}

void print_state(const zep_progress_event &event, const char *name)
{
    const auto &state = event.state;
    switch (state.comm_state) {
    case ZEP_COMM_CONNECTING:
        console_print(3, "Connecting to ZEP server\n");
        break;
    case ZEP_COMM_DOWNLOADING:
        // The carriage return lets the next progress line overwrite this one; with no newline, a
        // line-buffered stdout needs the flush to show it.
        console_print(1, "%s %s %d%%\r", comm_state_text(ZEP_COMM_DOWNLOADING), name, state.percent);
        std::fflush(stdout);
        break;
    case ZEP_COMM_DOWNLOAD_COMPLETED:
        console_print(2, "%s download complete.\n", name);
        break;
    case ZEP_COMM_CHECKED_NO_DOWNLOADS:
        console_print(2, "Nothing to download\n");
        break;
    case ZEP_COMM_CHECKED_DOWNLOADED:
        console_print(2, "Download check done\n");
        break;
    case ZEP_COMM_CHECK_FAILED:
        console_print(0, "Failed to get channels from server.\n");
        break;
    default:  // the other states, and numbers outside the table
        console_print(3, "Unknown %d%% %d app:%s comm:%s %d %d %d %s\n", state.percent, state.aux1,
                      app_state_text(state.app_state), comm_state_text(state.comm_state), state.aux2,
                      state.aux3, state.aux4, name);
        break;
    }
}

struct byte_source {
    const unsigned char *data;
    size_t size;
    size_t offset;
};

ssize_t read_bytes(void *source, void *into, size_t size)
{
    auto &from = *static_cast<byte_source *>(source);
    // The offset never passes size, so the subtraction cannot wrap. With 10 bytes in all, a 4-byte
    // read followed by one for 36 yields 4 and then 6, and after that 0.
    const size_t count = std::min(size, from.size - from.offset);
    if (count > 0)
        std::memcpy(into, from.data + from.offset, count);
    from.offset += count;
    return static_cast<ssize_t>(count);
}

}  // namespace

int zp_print_event(const unsigned char *record, size_t length)
{
    if (length < zep_event_head_size)
        return EBADMSG;
    zep_progress_event event;
    std::memset(&event, 0, sizeof event);
    // The copy is bounded by both sizes: a 25-byte record fills 25 of the struct's 40 bytes and
    // the rest stay zero, while a longer one is cut here and its name is read from the record
    // itself.
    std::memcpy(&event, record, std::min(length, sizeof event));
    switch (event.kind) {
    case ZEP_EVENT_COMPLETED: {
        const char *name = record_name(record, length, zep_completed_name_offset);
        if (name == nullptr)
            return EBADMSG;
        console_print(1, "Completed downloading %s\n", name);
        return 0;
    }
    case ZEP_EVENT_STATE: {
        const char *name = record_name(record, length, zep_state_name_offset);
        if (name == nullptr)
            return EBADMSG;
        print_state(event, name);
        return 0;
    }
    default:
        return 0;
    }
}

int zp_take_record(zp_read_fn read, void *source)
{
    int32_t length = 0;
    const ssize_t got = read(source, &length, sizeof length);
    if (got < 0)
        return report("Len reading failed", errno);
    if (got == 0)
        return 0;  // closed without sending
    if (got < static_cast<ssize_t>(sizeof length))
        return report("Len reading failed", EBADMSG);
    // The cast keeps the comparison signed. Compared as size_t, a length of -1 would look huge and
    // pass here, and then pass the upper limit as well.
    if (length < static_cast<int32_t>(zep_event_head_size))
        return report("Msg reading failed", EBADMSG);
    if (length > zp_record_max)
        return report("Msg reading failed", EMSGSIZE);

    const auto size = static_cast<size_t>(length);
    record_block record(static_cast<unsigned char *>(trl_calloc(1, size)));
    // The length word is already consumed from the source, so it is put back in front; for a
    // 40-byte record the next read asks for the other 36.
    std::memcpy(record.get(), &length, sizeof length);
    if (read(source, record.get() + sizeof length, size - sizeof length) < 0)
        return report("Msg reading failed", errno);
    const int result = zp_print_event(record.get(), size);
    if (result != 0)
        return report("Msg reading failed", result);
    return 0;
}

int zp_handle_record_bytes(const void *bytes, size_t size)
{
    byte_source source{static_cast<const unsigned char *>(bytes), size, 0};
    return zp_take_record(read_bytes, &source);
}
