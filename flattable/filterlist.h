// TFilterList: the per-record filter states of an open flat table.
//
// One state per record number of the data file (not yet tested, passes,
// fails), the number of passing records among those tested, and the two
// switches with their callbacks: the filter expression and the record
// handler. A record passes when every active callback accepts it. States
// are tested on demand and remembered until a record changes.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace flattable {

class TFilterList {
public:
    enum State : uint8_t { Untested = 0, Passes = 1, Fails = 2 };
    // Decides for record recno whose contents are rec.
    using Callback = std::function<bool(int32_t recno, const uint8_t* rec)>;

    void SetCallbacks(Callback expression, Callback handler);
    // Turns the filter on with the given switches; records: the number of
    // records in the data file (the list holds one more state).
    void Activate(bool expressionOn, bool handlerOn, int32_t records);
    // Turns the filter off and clears the list.
    void Deactivate();
    bool Active() const { return expressionOn_ || handlerOn_; }
    bool ExpressionOn() const { return expressionOn_; }
    bool HandlerOn() const { return handlerOn_; }
    void SetSwitches(bool expressionOn, bool handlerOn);

    // The remembered state of recno (Untested outside the list).
    State StateOf(int32_t recno) const;
    // Tests recno when needed and remembers the result.
    bool Test(int32_t recno, const uint8_t* rec);
    // After an insert or update: tests the new contents.
    void Retest(int32_t recno, const uint8_t* rec);
    // After a delete: forgets recno.
    void Clear(int32_t recno);
    // Every record untested again (options or handler changed, table emptied).
    void Reset();
    // Passing records among those tested so far.
    int32_t PassingCount() const { return passing_; }

private:
    void Set(int32_t recno, State s);
    std::vector<uint8_t> states_;
    int32_t passing_ = 0;
    bool expressionOn_ = false, handlerOn_ = false;
    Callback expression_, handler_;
};

}  // namespace flattable
