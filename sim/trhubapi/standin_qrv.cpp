// Stand-in management agent: OID objects and a small in-process policy store
// (integers, texts and tables of cells) with change lists for watching
// modules. Nothing in the client uses the store beyond its probe, which looks
// up an OID that is never stored.
#include "standin.h"

#include <algorithm>
#include <cstring>

using namespace standin;

namespace {

// Held just for one map access in set_policy or get_policy. Modules are looked up before it is
// taken and changes are published after it is released, so it never nests with the registry's or a
// module's lock.
std::mutex store_lock;
// Shared by all modules and keyed by the OID's exact text, so "1.2" and "1.02" are two entries.
// Entries are overwritten but not erased.
std::map<std::string, value> store;

// Accepts groups of digits parted by single dots. digit_before tells whether the previous
// character was a digit, so a dot is refused at the start or after another dot: "1.3.6" and "7"
// pass, ".1" and "1..2" fail. The size of a number is not checked.
bool valid_oid(const char *oid)
{
    if (oid == nullptr || *oid == '\0')
        return false;
    bool digit_before = false;
    for (const char *p = oid; *p != '\0'; ++p) {
        if (*p >= '0' && *p <= '9') {
            digit_before = true;
        } else if (*p == '.' && digit_before) {
            digit_before = false;
        } else {
            return false;
        }
    }
    // A trailing dot leaves this false, so "1.3." is refused even though each character passed.
    return digit_before;
}

int64_t copy_text(const std::string &from, char *text, uint32_t size)
{
    if (text == nullptr || size == 0)
        return QRV_INVALID;
    // The terminator needs a byte too: a text of 5 characters fits a size of 6 but not of 5. The
    // buffer is left untouched when it is too small, and the needed size is not reported.
    if (from.size() >= size)
        return QRV_BUFFER_TOO_SMALL;
    std::memcpy(text, from.c_str(), from.size() + 1);
    return QRV_OK;
}

int64_t set_policy(trhub_module *module, const char *oid, const value &v)
{
    if (!find_module(module))
        return TRHUBS_SENDER_NOT_REGISTERED;
    if (!valid_oid(oid))
        return QRV_INVALID;
    {
        std::lock_guard lock(store_lock);
        store[oid] = v;
    }
    // Published outside the store_lock scope, since publish_change takes the registry's lock and
    // then each module's changes_lock. A set that repeats the stored value is published as well,
    // and the setting module gets the change too if it watches the OID.
    publish_change(qrv_object{oid, v});
    return QRV_OK;
}

// Copies the value out under the lock, so the caller can go on reading it while another thread
// overwrites the entry. `out` is written only on QRV_OK.
int64_t get_policy(trhub_module *module, const char *oid, value &out)
{
    if (!find_module(module))
        return TRHUBS_SENDER_NOT_REGISTERED;
    if (!valid_oid(oid))
        return QRV_INVALID;
    std::lock_guard lock(store_lock);
    auto it = store.find(oid);
    if (it == store.end())
        return QRV_NOT_FOUND;
    out = it->second;
    return QRV_OK;
}

// The cell at (row, column), made when `grow`; null when out of range.
cell *find_cell(qrv_object *table, uint32_t row, uint32_t column, bool grow)
{
    // Rows are not made here even when `grow` is set; they come from QrvInsertRow. The returned
    // pointer goes into the row's vector, so it must be used before the table changes again.
    if (table == nullptr || table->value.what != value::kind::table ||
        row >= table->value.rows.size())
        return nullptr;
    auto &cells = table->value.rows[row];
    if (column >= cells.size()) {
        // The bound applies to growth: with `grow`, column 5 of a row of 2 cells resizes it to 6
        // and fills columns 2 to 5 with default cells. Column 1024 is the last that can be made.
        if (!grow || column > 1024)
            return nullptr;
        cells.resize(size_t(column) + 1);
    }
    return &cells[column];
}

int64_t take_change(trhub_module *module, qrv_object **change)
{
    // The shared pointer keeps the module alive for the rest of the call, even if it is
    // unregistered meanwhile.
    std::shared_ptr<trhub_module> owner = find_module(module);
    if (!owner)
        return TRHUBS_SENDER_NOT_REGISTERED;
    if (change == nullptr)
        return QRV_INVALID;
    // Stays held while hand_out takes the registry's lock. Code that holds the registry's lock
    // must therefore not take a changes_lock, or the two could deadlock.
    std::lock_guard lock(owner->changes_lock);
    if (owner->changes.empty())
        return QRV_NOT_FOUND;
    *change = hand_out(std::move(owner->changes.front()));
    // Taking a change removes it, so QrvGetFirstChange does not rewind: it yields the oldest
    // change still queued, just as QrvGetNextChange does.
    owner->changes.pop_front();
    return QRV_OK;
}

}  // namespace

int64_t QrvInitialize(uint32_t flags)
{
    (void)flags;
    trace("QrvInitialize");
    return config().qrv_status.value_or(QRV_OK);
}

int64_t QrvCreatePolicyOID(const char *oid, qrv_object **object)
{
    trace("QrvCreatePolicyOID", oid != nullptr ? oid : "");
    if (object == nullptr || !valid_oid(oid) ||
        (config().fail_oid && std::strncmp(oid, config().fail_oid->c_str(), config().fail_oid->size()) == 0))
        return QRV_INVALID;
    *object = hand_out(qrv_object{oid, {}});
    return QRV_OK;
}

// Builds the same object as QrvCreatePolicyOID, but the fail_oid setting does not apply here.
int64_t QrvCreatePolicyVar(const char *oid, qrv_object **object)
{
    trace("QrvCreatePolicyVar", oid != nullptr ? oid : "");
    if (object == nullptr || !valid_oid(oid))
        return QRV_INVALID;
    *object = hand_out(qrv_object{oid, {}});
    return QRV_OK;
}

int64_t QrvClose(qrv_object *object)
{
    trace("QrvClose");
    // Null is accepted and does nothing. Otherwise the object is deleted and the handle must not
    // be used again.
    take_back(object);
    return QRV_OK;
}

int64_t QrvGetOID(qrv_object *object, char *text, uint32_t size)
{
    trace("QrvGetOID");
    return object != nullptr ? copy_text(object->oid, text, size) : QRV_INVALID;
}

int64_t QrvRegisterOID(trhub_module *module, qrv_object *oid)
{
    trace("QrvRegisterOID");
    std::shared_ptr<trhub_module> owner = find_module(module);
    if (!owner)
        return TRHUBS_SENDER_NOT_REGISTERED;
    if (oid == nullptr)
        return QRV_INVALID;
    std::lock_guard lock(owner->changes_lock);
    // Keeps a copy of the OID's text, so the caller may close the object afterwards. Only values
    // set from now on reach the module's change list.
    owner->watched.push_back(oid->oid);
    return QRV_OK;
}

int64_t QrvGetFirstChange(trhub_module *module, qrv_object **change)
{
    trace("QrvGetFirstChange");
    return take_change(module, change);
}

int64_t QrvGetNextChange(trhub_module *module, qrv_object **change)
{
    trace("QrvGetNextChange");
    return take_change(module, change);
}

int64_t QrvGetPolicy(trhub_module *module, const char *oid, qrv_object **result)
{
    trace("QrvGetPolicy", oid != nullptr ? oid : "");
    if (result == nullptr)
        return QRV_INVALID;
    *result = nullptr;
    // A forced result skips both the module check and the store. An object is handed out even when
    // the forced status is an error, so the caller has one to close either way.
    if (config().probe_result) {
        *result = hand_out(qrv_object{oid != nullptr ? oid : "", {}});
        return *config().probe_result;
    }
    value found;
    const int64_t status = get_policy(module, oid, found);
    // QRV_OK implies that the OID passed valid_oid, so it is not null here. The object holds a
    // copy: edits to it reach the store only through QrvSetPolicy.
    if (status == QRV_OK)
        *result = hand_out(qrv_object{oid, found});
    return status;
}

int64_t QrvGetPolicyInt(trhub_module *module, const char *oid, int64_t *number)
{
    trace("QrvGetPolicyInt", oid != nullptr ? oid : "");
    value found;
    const int64_t status = get_policy(module, oid, found);
    if (status != QRV_OK)
        return status;
    if (found.what != value::kind::number || number == nullptr)
        return QRV_WRONG_KIND;
    *number = found.number;
    return QRV_OK;
}

int64_t QrvSetPolicyInt(trhub_module *module, const char *oid, int64_t number)
{
    trace("QrvSetPolicyInt", oid != nullptr ? oid : "");
    value v;
    v.what = value::kind::number;
    v.number = number;
    return set_policy(module, oid, v);
}

int64_t QrvSetPolicyStringUTF8(trhub_module *module, const char *oid, const char *text)
{
    trace("QrvSetPolicyStringUTF8", oid != nullptr ? oid : "");
    // Checked before the assignment below, because a std::string must not be assigned from a null
    // pointer.
    if (text == nullptr)
        return QRV_INVALID;
    value v;
    v.what = value::kind::text;
    v.text = text;
    return set_policy(module, oid, v);
}

int64_t QrvSetPolicy(trhub_module *module, const char *oid, qrv_object *object)
{
    trace("QrvSetPolicy", oid != nullptr ? oid : "");
    if (object == nullptr)
        return QRV_INVALID;
    // Only the value is copied into the store. The entry goes under the `oid` argument, whatever
    // OID the object itself carries, and the object stays with the caller.
    return set_policy(module, oid, object->value);
}

int64_t QrvGetInt(qrv_object *object, int64_t *number)
{
    trace("QrvGetInt");
    if (object == nullptr || number == nullptr)
        return QRV_INVALID;
    if (object->value.what != value::kind::number)
        return QRV_WRONG_KIND;
    *number = object->value.number;
    return QRV_OK;
}

int64_t QrvGetStringUTF8(qrv_object *object, char *text, uint32_t size)
{
    trace("QrvGetStringUTF8");
    if (object == nullptr)
        return QRV_INVALID;
    if (object->value.what != value::kind::text)
        return QRV_WRONG_KIND;
    return copy_text(object->value.text, text, size);
}

int64_t QrvGetTableDimensions(qrv_object *table, uint32_t *rows, uint32_t *columns)
{
    trace("QrvGetTableDimensions");
    if (table == nullptr || rows == nullptr || columns == nullptr)
        return QRV_INVALID;
    if (table->value.what != value::kind::table)
        return QRV_WRONG_KIND;
    // Rows grow one by one and may differ in length, so the column count is that of the longest.
    // Rows of 1 and 4 cells give 2 by 4, yet reading column 3 of the short row returns
    // QRV_INVALID.
    size_t widest = 0;
    for (const auto &row : table->value.rows)
        widest = std::max(widest, row.size());
    *rows = uint32_t(table->value.rows.size());
    *columns = uint32_t(widest);
    return QRV_OK;
}

int64_t QrvGetCellInt(qrv_object *table, uint32_t row, uint32_t column, int64_t *number)
{
    trace("QrvGetCellInt");
    cell *c = find_cell(table, row, column, false);
    if (c == nullptr || number == nullptr)
        return QRV_INVALID;
    if (!c->is_int)
        return QRV_WRONG_KIND;
    *number = c->number;
    return QRV_OK;
}

int64_t QrvGetCellStringUTF8(qrv_object *table, uint32_t row, uint32_t column, char *text,
                             uint32_t size)
{
    trace("QrvGetCellStringUTF8");
    cell *c = find_cell(table, row, column, false);
    if (c == nullptr)
        return QRV_INVALID;
    if (c->is_int)
        return QRV_WRONG_KIND;
    return copy_text(c->text, text, size);
}

int64_t QrvInsertRow(qrv_object *table, uint32_t row)
{
    trace("QrvInsertRow");
    if (table == nullptr)
        return QRV_INVALID;
    value &v = table->value;
    // The first insert turns an object without a value into a table; one that already holds a
    // number or text is refused below.
    if (v.what == value::kind::none)
        v.what = value::kind::table;
    if (v.what != value::kind::table)
        return QRV_WRONG_KIND;
    // A row equal to the count appends. With 3 rows, 3 adds at the end, 1 moves the old rows 1 and
    // 2 down, and 4 is refused.
    if (row > v.rows.size())
        return QRV_INVALID;
    // The new row has no cells; the cell setters widen it as needed.
    v.rows.insert(v.rows.begin() + row, std::vector<cell>{});
    return QRV_OK;
}

int64_t QrvRemoveRow(qrv_object *table, uint32_t row)
{
    trace("QrvRemoveRow");
    if (table == nullptr || table->value.what != value::kind::table ||
        row >= table->value.rows.size())
        return QRV_INVALID;
    // Later rows move up by one, so a caller removing several should start with the highest index.
    // Removing the last row leaves an empty table, not an object without a value.
    table->value.rows.erase(table->value.rows.begin() + row);
    return QRV_OK;
}

int64_t QrvSetCellInt(qrv_object *table, uint32_t row, uint32_t column, int64_t number)
{
    trace("QrvSetCellInt");
    // The row must exist already, while a missing column is made. The whole cell is replaced, so
    // one that held text becomes a number and loses its text.
    cell *c = find_cell(table, row, column, true);
    if (c == nullptr)
        return QRV_INVALID;
    *c = cell{true, number, {}};
    return QRV_OK;
}

int64_t QrvSetCellStringUTF8(qrv_object *table, uint32_t row, uint32_t column, const char *text)
{
    trace("QrvSetCellStringUTF8");
    cell *c = find_cell(table, row, column, true);
    if (c == nullptr || text == nullptr)
        return QRV_INVALID;
    *c = cell{false, 0, text};
    return QRV_OK;
}
