/*
 * Keeps one remembered filter verdict per record number and a running count of the passing ones.
 * Test computes a verdict lazily through the expression callback and then the handler callback.
 * Activate sizes the list before use. Retest, Clear, Reset and SetSwitches discard verdicts after
 * records or settings change. Set is the one path that writes a state, and it keeps passing_ equal
 * to the number of Passes slots.
 */
#include "flattable/filterlist.h"

#include <algorithm>

namespace flattable {

void TFilterList::SetCallbacks(Callback expression, Callback handler) {
    expression_ = std::move(expression);
    handler_ = std::move(handler);
}

void TFilterList::Activate(bool expressionOn, bool handlerOn, int32_t records) {
    expressionOn_ = expressionOn;
    handlerOn_ = handlerOn;
    // A negative record count is taken as 0, so the list always has at least one slot; for
    // example, 5 records give 6 slots, indexes 0 to 5.
    states_.assign(static_cast<size_t>(std::max<int32_t>(records, 0)) + 1, Untested);
    passing_ = 0;
}

void TFilterList::Deactivate() {
    expressionOn_ = handlerOn_ = false;
    states_.clear();
    // Unlike Reset, this also gives the memory back, and StateOf then answers Untested for every
    // record.
    states_.shrink_to_fit();
    passing_ = 0;
}

void TFilterList::SetSwitches(bool expressionOn, bool handlerOn) {
    expressionOn_ = expressionOn;
    handlerOn_ = handlerOn;
    // The list keeps its size; only the verdicts are forgotten, because they were reached under
    // the old switches.
    Reset();
}

TFilterList::State TFilterList::StateOf(int32_t recno) const {
    if (recno < 0 || static_cast<size_t>(recno) >= states_.size()) return Untested;
    return static_cast<State>(states_[static_cast<size_t>(recno)]);
}

void TFilterList::Set(int32_t recno, State s) {
    if (recno < 0) return;
    // Record numbers past the sized list, such as records appended after Activate, grow it; the
    // new slots start Untested.
    if (static_cast<size_t>(recno) >= states_.size()) states_.resize(static_cast<size_t>(recno) + 1, Untested);
    uint8_t& slot = states_[static_cast<size_t>(recno)];
    // The old slot's Passes is taken off before it is overwritten, so replacing Passes with Passes
    // leaves passing_ unchanged and Passes with Fails lowers it by one.
    if (slot == Passes) --passing_;
    slot = s;
    if (s == Passes) ++passing_;
}

bool TFilterList::Test(int32_t recno, const uint8_t* rec) {
    if (!Active()) return true;
    State s = StateOf(recno);
    // A remembered verdict is returned without calling either callback.
    if (s != Untested) return s == Passes;
    bool ok = true;
    // The handler runs only if the expression accepted. A switch that is on but has no callback
    // counts as acceptance.
    if (expressionOn_ && expression_) ok = expression_(recno, rec);
    if (ok && handlerOn_ && handler_) ok = handler_(recno, rec);
    // A callback may have turned the filter off meanwhile.
    if (Active()) Set(recno, ok ? Passes : Fails);
    return ok;
}

void TFilterList::Retest(int32_t recno, const uint8_t* rec) {
    if (!Active()) return;
    // The slot is cleared first so that Test calls the callbacks again instead of returning the
    // stale verdict.
    Set(recno, Untested);
    Test(recno, rec);
}

void TFilterList::Clear(int32_t recno) {
    // The bounds check keeps a delete from growing the list for a record that was never stored.
    if (recno >= 0 && static_cast<size_t>(recno) < states_.size()) Set(recno, Untested);
}

void TFilterList::Reset() {
    std::fill(states_.begin(), states_.end(), uint8_t(Untested));
    passing_ = 0;
}

}  // namespace flattable
