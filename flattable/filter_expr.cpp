/*
 * Compiles a filter expression into a postfix list of nodes and evaluates that list against raw
 * records. TExprParser::Parse runs Lex to build a token vector that ends in an End token, then
 * parses it by recursive descent: ParseOr, ParseAnd, ParseNot, ParseComparison, ParseOperand. Each
 * step appends nodes to nodes_ after its operands, and Compare settles the types of each
 * comparison, converting constants in place as needed. The finished node list and a copy of the
 * table's field descriptions move into a TExprFilter. TExprFilter::Evaluate walks that list once
 * per record with a value stack.
 */
#include "flattable/filter_expr.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace flattable {

using db::EDatabaseError;
using Node = TExprFilter::Node;
using Op = TExprFilter::Op;
using Value = TExprFilter::Value;
using VKind = TExprFilter::Value::Kind;
using CompareKind = TExprFilter::CompareKind;

namespace {

// Replaces only the first "%s" in the pattern; a pattern without one comes back unchanged.
std::string Fill(const char* pattern, const std::string& what) {
    std::string s = pattern;
    size_t at = s.find("%s");
    if (at != std::string::npos) s.replace(at, 2, what);
    return s;
}

// Bytes from 0x80 upward count as letters, so identifiers may hold non-ASCII characters.
bool IsLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Case-insensitive keyword test: each byte of a is upper-cased with UpperCase1252 and compared
// with b, so b must be given in upper case; "null" and "Null" both match "NULL".
bool SameWord(const std::string& a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (UpperCase1252(uint8_t(a[i])) != uint8_t(b[i])) return false;
    return true;
}

// A character as it appears in a message: printable as itself, control
// characters as "#" and their code.
std::string ShowChar(unsigned char c) {
    std::string shown;
    // For example a tab comes out as "#9".
    if (c < 0x20 || c == 0x7F) {
        shown.push_back('#');
        shown.append(std::to_string(int(c)));
    } else {
        shown.push_back(char(c));
    }
    return shown;
}

// Anything but a Boolean true counts as false, so NOT applied to a Null value yields true.
bool TruthOf(const Value& v) { return v.kind == VKind::Boolean && v.b; }

// Empty text counts as null, so an empty text field satisfies "= NULL".
bool Nullish(const Value& v) { return v.kind == VKind::Null || (v.kind == VKind::Text && v.s.empty()); }

int Sign3(double a, double b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Turns a three-way result (negative, zero, positive) into the answer of a comparison operator;
// non-comparison ops give false.
bool Apply(Op op, int c) {
    switch (op) {
        case Op::Eq: return c == 0;
        case Op::Ne: return c != 0;
        case Op::Lt: return c < 0;
        case Op::Gt: return c > 0;
        case Op::Le: return c <= 0;
        case Op::Ge: return c >= 0;
        default: return false;
    }
}

}  // namespace

// ---- evaluation -----------------------------------------------------------------

Value TExprFilter::FieldValue(const uint8_t* rec, int field) const {
    const TFieldDesc& f = fields_[size_t(field)];
    Value v;
    // A field without a value stays a Value of kind Null.
    if (!FieldHasValue(rec, field)) return v;
    // Int32 fields widen into the 64-bit integer slot; all other field types are read as doubles.
    switch (f.type) {
        case 'S':
            v.kind = VKind::Text;
            GetStringValue(rec, f, field, &v.s);
            break;
        case 'I': case 'A': {
            int32_t x = 0;
            GetInt32Value(rec, f, field, &x);
            v.kind = VKind::Integer;
            v.i = x;
            break;
        }
        case 'B':
            v.kind = VKind::Boolean;
            GetBoolValue(rec, f, field, &v.b);
            break;
        default:  // "C", "D", "F", "R"
            v.kind = VKind::Float;
            GetDoubleValue(rec, f, field, &v.d);
            break;
    }
    return v;
}

// Nodes come in postfix order, so each operator finds its operands on top of the stack, the right
// operand uppermost.
bool TExprFilter::Evaluate(const uint8_t* rec, db::TFilterOptions opts) const {
    const bool ci = (opts & db::foCaseInsensitive) != 0;
    const bool partialOn = (opts & db::foNoPartialCompare) == 0;
    // Postfix evaluation needs one stack slot per pending operand, so small expressions fit the
    // reserved space.
    std::vector<Value> stack;
    stack.reserve(8);
    auto pop = [&]() {
        if (stack.empty()) throw EDatabaseError(kMsgFilterEval);
        Value v = std::move(stack.back());
        stack.pop_back();
        return v;
    };
    auto pushBool = [&](bool b) {
        Value v;
        v.kind = VKind::Boolean;
        v.b = b;
        stack.push_back(std::move(v));
    };
    for (const Node& n : nodes_) {
        switch (n.op) {
            case Op::Field: stack.push_back(FieldValue(rec, n.field)); break;
            case Op::Constant: stack.push_back(n.value); break;
            case Op::Not: pushBool(!TruthOf(pop())); break;
            case Op::And: {
                // The right operand is popped first because it was pushed last.
                bool b = TruthOf(pop());
                bool a = TruthOf(pop());
                pushBool(a && b);
                break;
            }
            case Op::Or: {
                bool b = TruthOf(pop());
                bool a = TruthOf(pop());
                pushBool(a || b);
                break;
            }
            default: {
                Value b = pop();
                Value a = pop();
                bool r = false;
                switch (n.kind) {
                    case CompareKind::Text: {
                        // A non-Text side, such as a field with no value, compares as empty text.
                        const std::string& x = a.kind == VKind::Text ? a.s : std::string();
                        const std::string& y = b.kind == VKind::Text ? b.s : std::string();
                        // Without a partial length, one more than the longer length is passed so
                        // the terminating zero bytes take part: "Doom" against "Do" uses 5. With
                        // 'Do*' the constant holds "Do" and partialLen 2, so only two bytes are
                        // passed.
                        int len = n.partialLen >= 0 && partialOn
                                      ? n.partialLen
                                      : int(std::min<size_t>(std::max(x.size(), y.size()) + 1, INT32_MAX));
                        r = Apply(n.op, CompareText(reinterpret_cast<const uint8_t*>(x.c_str()),
                                                    reinterpret_cast<const uint8_t*>(y.c_str()), len, ci));
                        break;
                    }
                    // True only when both sides are null or empty, e.g. an empty Titel field
                    // against NULL.
                    case CompareKind::IsNull: r = Nullish(a) && Nullish(b); break;
                    case CompareKind::Never: r = false; break;
                    case CompareKind::Number:
                    case CompareKind::Boolean: {
                        // A Null here comes from a field without a value, since NULL constants are
                        // routed to IsNull or Never while parsing; two empty fields are equal
                        // under "=", and every other operator gives false.
                        if (a.kind == VKind::Null || b.kind == VKind::Null) {
                            r = n.op == Op::Eq && a.kind == b.kind;
                            break;
                        }
                        // Two integers compare directly, so large 64-bit values are not rounded;
                        // mixed Integer and Float sides compare as doubles, and a Date field reads
                        // as a Float day number.
                        int c;
                        if (a.kind == VKind::Boolean && b.kind == VKind::Boolean)
                            c = int(a.b) - int(b.b);
                        else if (a.kind == VKind::Integer && b.kind == VKind::Integer)
                            c = a.i < b.i ? -1 : (a.i > b.i ? 1 : 0);
                        else if (a.kind != VKind::Text && b.kind != VKind::Text && a.kind != VKind::Boolean &&
                                 b.kind != VKind::Boolean)
                            c = Sign3(a.kind == VKind::Integer ? double(a.i) : a.d,
                                      b.kind == VKind::Integer ? double(b.i) : b.d);
                        else
                            throw EDatabaseError(kMsgFilterEval);
                        r = Apply(n.op, c);
                        break;
                    }
                }
                pushBool(r);
                break;
            }
        }
    }
    // A well-formed postfix list leaves exactly one value behind.
    if (stack.size() != 1) throw EDatabaseError(kMsgFilterEval);
    const Value& result = stack.back();
    // An expression that is just NULL parses as Type::Null and passes no record.
    if (result.kind == VKind::Null) return false;
    if (result.kind != VKind::Boolean) throw EDatabaseError(kMsgFilterEval);
    return result.b;
}

// ---- lexer ------------------------------------------------------------------------

void TExprParser::Lex(const std::string& text) {
    // Clears earlier tokens so one parser can lex several texts.
    tokens_.clear();
    size_t i = 0;
    const size_t n = text.size();
    auto at = [&](size_t p) -> unsigned char { return p < n ? static_cast<unsigned char>(text[p]) : 0; };
    while (i < n) {
        unsigned char c = at(i);
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
            continue;
        }
        Token t;
        size_t start = i;
        // Inside quotes, two quotes stand for one: 'O''Brien' yields the value O'Brien. Running
        // out of text before the closing quote throws.
        if (c == '\'') {
            ++i;
            bool closed = false;
            while (i < n) {
                if (text[i] == '\'') {
                    if (at(i + 1) == '\'') {
                        t.value += '\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                t.value += text[i++];
            }
            if (!closed) throw EDatabaseError(kMsgFilterUntermString);
            t.kind = Tok::Text;
        } else if (c == '[') {
            // Brackets allow spaces and keywords as field names; the name runs to the first ']',
            // so it cannot contain one.
            size_t close = text.find(']', i + 1);
            if (close == std::string::npos) throw EDatabaseError(kMsgFilterUntermField);
            t.kind = Tok::Field;
            t.value = text.substr(i + 1, close - i - 1);
            i = close + 1;
        } else if (IsLetter(c)) {
            while (i < n && (IsLetter(at(i)) || IsDigit(at(i)))) ++i;
            t.value = text.substr(start, i - start);
            // Keywords are recognised only as bare words, so [Null] stays a field name.
            t.kind = SameWord(t.value, "NULL")    ? Tok::Null
                     : SameWord(t.value, "TRUE")  ? Tok::True
                     : SameWord(t.value, "FALSE") ? Tok::False
                     : SameWord(t.value, "NOT")   ? Tok::Not
                     : SameWord(t.value, "AND")   ? Tok::And
                     : SameWord(t.value, "OR")    ? Tok::Or
                                                  : Tok::Field;
        } else if (IsDigit(c) || ((c == '-' || c == '.') && (IsDigit(at(i + 1)) || (at(i + 1) == '.' && IsDigit(at(i + 2)))))) {
            // A number may start with '-', or with '.' followed by a digit, e.g. "-.5". An
            // exponent is taken only when digits follow it, so in "1e" the "e" is lexed separately
            // as a word.
            if (c == '-') ++i;
            while (IsDigit(at(i))) ++i;
            if (at(i) == '.') {
                ++i;
                while (IsDigit(at(i))) ++i;
            }
            if ((at(i) == 'e' || at(i) == 'E') &&
                (IsDigit(at(i + 1)) || ((at(i + 1) == '+' || at(i + 1) == '-') && IsDigit(at(i + 2))))) {
                i += 2;
                while (IsDigit(at(i))) ++i;
            }
            t.kind = Tok::Number;
            t.value = text.substr(start, i - start);
        } else if (c == '=') {
            t.kind = Tok::Eq;
            ++i;
        } else if (c == '<') {
            ++i;
            if (at(i) == '>') {
                t.kind = Tok::Ne;
                ++i;
            } else if (at(i) == '=') {
                t.kind = Tok::Le;
                ++i;
            } else {
                t.kind = Tok::Lt;
            }
        } else if (c == '>') {
            ++i;
            if (at(i) == '=') {
                t.kind = Tok::Ge;
                ++i;
            } else {
                t.kind = Tok::Gt;
            }
        } else if (c == '(') {
            t.kind = Tok::LParen;
            ++i;
        } else if (c == ')') {
            t.kind = Tok::RParen;
            ++i;
        } else {
            throw EDatabaseError(Fill(kMsgFilterBadChar, ShowChar(c)));
        }
        // The text as written is kept for messages; value holds the field name or constant
        // contents.
        t.text = text.substr(start, i - start);
        tokens_.push_back(std::move(t));
    }
    // The End token lets Peek stay in bounds at every parser position, since no parsing step
    // advances past it.
    Token end;
    end.kind = Tok::End;
    tokens_.push_back(end);
}

// ---- parser -------------------------------------------------------------------------

void TExprParser::Expected(const char* pattern) const {
    // At the end of the input the message says "nothing" instead of an empty token.
    const Token& t = Peek();
    throw EDatabaseError(Fill(pattern, t.kind == Tok::End ? std::string("nothing") : t.text));
}

std::unique_ptr<TExprFilter> TExprParser::Parse(const std::string& text) {
    Lex(text);
    pos_ = 0;
    nodes_.clear();
    // Empty text yields only the End token, so ParseOperand reports "Expression expected but
    // nothing found".
    Operand top = ParseOr(0);
    if (Peek().kind != Tok::End) throw EDatabaseError(kMsgFilterTerminated);
    // A bare Number or Text expression such as "Num" is refused; the result must be a truth value
    // or NULL.
    if (top.type != Type::Boolean && top.type != Type::Null) throw EDatabaseError(kMsgFilterEval);
    auto f = std::make_unique<TExprFilter>();
    // The filter keeps its own copy of the field descriptions, so it can outlive the table
    // definition.
    f->fields_ = def_.fields;
    // nodes_ is cleared after the move so the parser starts from a known empty state on its next
    // Parse.
    f->nodes_ = std::move(nodes_);
    nodes_.clear();
    return f;
}

// Chains of OR do not go deeper in depth, so only parentheses and NOT count toward the nesting
// limit. Both sides are checked after parsing because CheckBoolean may rewrite a quoted 'True' or
// 'False' constant in place.
TExprParser::Operand TExprParser::ParseOr(int depth) {
    Operand left = ParseAnd(depth);
    while (Peek().kind == Tok::Or) {
        ++pos_;
        Operand right = ParseAnd(depth);
        CheckBoolean(left);
        CheckBoolean(right);
        Node n;
        n.op = Op::Or;
        nodes_.push_back(n);
        // The combined operand starts at the left operand's first node, keeping first valid for
        // outer operators.
        left = Operand{Type::Boolean, false, left.first, "OR"};
    }
    return left;
}

TExprParser::Operand TExprParser::ParseAnd(int depth) {
    Operand left = ParseNot(depth);
    while (Peek().kind == Tok::And) {
        ++pos_;
        Operand right = ParseNot(depth);
        CheckBoolean(left);
        CheckBoolean(right);
        Node n;
        n.op = Op::And;
        nodes_.push_back(n);
        left = Operand{Type::Boolean, false, left.first, "AND"};
    }
    return left;
}

// Each NOT raises the depth by one, so "NOT NOT ..." chains are bounded by kMaxFilterNesting.
TExprParser::Operand TExprParser::ParseNot(int depth) {
    if (Peek().kind != Tok::Not) return ParseComparison(depth);
    if (depth >= kMaxFilterNesting) throw EDatabaseError(kMsgFilterTooDeep);
    ++pos_;
    Operand inner = ParseNot(depth + 1);
    CheckBoolean(inner);
    Node n;
    n.op = Op::Not;
    nodes_.push_back(n);
    return Operand{Type::Boolean, false, inner.first, "NOT"};
}

// At most one comparison per level: "a = b = c" stops after "a = b" and Parse then reports an
// incorrect termination.
TExprParser::Operand TExprParser::ParseComparison(int depth) {
    Operand left = ParseOperand(depth);
    Tok k = Peek().kind;
    if (k != Tok::Eq && k != Tok::Ne && k != Tok::Lt && k != Tok::Gt && k != Tok::Le && k != Tok::Ge) return left;
    ++pos_;
    Operand right = ParseOperand(depth);
    Compare(k, left, right);
    // A comparison result is never a constant, so it is not converted again by an outer
    // comparison.
    return Operand{Type::Boolean, false, left.first, left.name};
}

TExprParser::Operand TExprParser::ParseOperand(int depth) {
    const Token t = Peek();
    Node n;
    // first is the index the new node will take, which ConvertConstant and CheckBoolean use to
    // rewrite constants.
    Operand o{Type::Null, true, nodes_.size(), t.text};
    switch (t.kind) {
        case Tok::LParen: {
            // A parenthesis raises the depth, keeping recursion through nested parentheses
            // bounded.
            if (depth >= kMaxFilterNesting) throw EDatabaseError(kMsgFilterTooDeep);
            ++pos_;
            Operand inner = ParseOr(depth + 1);
            if (Peek().kind != Tok::RParen) Expected(kMsgFilterParenExpected);
            ++pos_;
            // A parenthesised constant is still a constant for conversions.
            return inner;
        }
        case Tok::Field: {
            // A negative field number means the name is unknown, e.g. [Nope]. A field type not
            // listed below, such as the 'M' field in the fuzzing table, is refused while parsing.
            int k = def_.FieldNumber(t.value);
            if (k < 0) throw EDatabaseError("Field '" + t.value + "' not found");
            const TFieldDesc& f = def_.fields[size_t(k)];
            switch (f.type) {
                case 'S': o.type = Type::Text; break;
                case 'I': case 'A': case 'C': case 'F': case 'R': o.type = Type::Number; break;
                case 'D': o.type = Type::Date; break;
                case 'B': o.type = Type::Boolean; break;
                default: throw EDatabaseError(t.value + kMsgFilterBadType);
            }
            o.constant = false;
            o.name = t.value;
            n.op = Op::Field;
            n.field = k;
            break;
        }
        case Tok::Text: {
            n.op = Op::Constant;
            n.value.kind = VKind::Text;
            n.value.s = t.value;
            // A trailing asterisk is removed and the remaining length stored: 'Do*' gives "Do"
            // with partialLen 2; a lone '*' gives empty text with partialLen 0.
            if (!t.value.empty() && t.value.back() == '*') {
                n.value.s.pop_back();
                n.partialLen = int(std::min<size_t>(n.value.s.size(), INT32_MAX));
            }
            o.type = Type::Text;
            o.name = t.value;
            break;
        }
        case Tok::Number: {
            n.op = Op::Constant;
            const char* b = t.value.data();
            const char* e = b + t.value.size();
            int64_t iv = 0;
            // Integer first; a fraction or exponent, or an integer too large for 64 bits, falls
            // back to double, e.g. "1.5" or "1e5". A double that is out of range or not finite is
            // refused.
            auto ri = std::from_chars(b, e, iv);
            if (ri.ec == std::errc() && ri.ptr == e) {
                n.value.kind = VKind::Integer;
                n.value.i = iv;
            } else {
                double dv = 0;
                auto rd = std::from_chars(b, e, dv);
                if (rd.ec != std::errc() || rd.ptr != e || !std::isfinite(dv))
                    throw EDatabaseError(t.value + kMsgFilterBadValue);
                n.value.kind = VKind::Float;
                n.value.d = dv;
            }
            o.type = Type::Number;
            o.name = t.value;
            break;
        }
        // Value keeps its default Null kind.
        case Tok::Null:
            n.op = Op::Constant;
            o.type = Type::Null;
            break;
        case Tok::True:
        case Tok::False:
            n.op = Op::Constant;
            n.value.kind = VKind::Boolean;
            n.value.b = t.kind == Tok::True;
            o.type = Type::Boolean;
            break;
        default:
            Expected(kMsgFilterExprExpected);
    }
    // Every case that reaches here consumes exactly one token; the default case throws through
    // Expected.
    ++pos_;
    nodes_.push_back(std::move(n));
    return o;
}

// Rewrites the constant node at c.first in place and updates c.type, using the constant's written
// text c.name as the source.
void TExprParser::ConvertConstant(Operand& c, Type to) {
    Node& n = nodes_[c.first];
    Value& v = n.value;
    const std::string shown = c.name;
    if (to == Type::Boolean) {
        // A quoted 'true' or 'FALSE' becomes a truth value; any other text constant is refused.
        if (v.kind == VKind::Text && (SameWord(shown, "TRUE") || SameWord(shown, "FALSE"))) {
            v.b = SameWord(shown, "TRUE");
            v.kind = VKind::Boolean;
            v.s.clear();
            n.partialLen = -1;
            c.type = Type::Boolean;
            return;
        }
        throw EDatabaseError(shown + kMsgFilterNotBoolean);
    }
    if (to == Type::Text) {
        // A number compared with text: its digits as written.
        v.kind = VKind::Text;
        v.s = shown;
        c.type = Type::Text;
        return;
    }
    // Text constant to a number or a date (day number).
    double d = 0;
    // A date becomes a day number; a text for a number goes through ParseFloatText, e.g. '12'
    // compared with Num gives 12.
    bool ok = to == Type::Date ? ParseDateText(shown, &d) : ParseFloatText(shown, &d);
    if (!ok || !std::isfinite(d)) throw EDatabaseError(shown + kMsgFilterBadValue);
    v.s.clear();
    n.partialLen = -1;
    // Whole values below 9e15 in magnitude are exactly representable and become integers, so '12'
    // compares as Integer 12 while '1.5' stays Float. Date constants always stay Float.
    if (to == Type::Number && d == std::floor(d) && std::fabs(d) < 9.0e15) {
        v.kind = VKind::Integer;
        v.i = static_cast<int64_t>(d);
    } else {
        v.kind = VKind::Float;
        v.d = d;
    }
    c.type = to;
}

// Null passes, so "NULL AND Flag" is accepted; a Number, a Date or any other non-constant operand
// throws with its name in the message.
void TExprParser::CheckBoolean(const Operand& o) {
    if (o.type == Type::Boolean || o.type == Type::Null) return;
    if (o.constant && o.type == Type::Text) {
        // 'True' and 'False' in quotes read as truth values.
        if (SameWord(o.name, "TRUE") || SameWord(o.name, "FALSE")) {
            Node& n = nodes_[o.first];
            n.value.kind = VKind::Boolean;
            n.value.b = SameWord(o.name, "TRUE");
            n.value.s.clear();
            n.partialLen = -1;
            return;
        }
    }
    throw EDatabaseError(o.name + kMsgFilterNotBoolean);
}

// Appends the comparison node after both operands; its kind tells Evaluate how to compare the two
// values.
void TExprParser::Compare(Tok tok, Operand& left, Operand& right) {
    Node n;
    switch (tok) {
        case Tok::Eq: n.op = Op::Eq; break;
        case Tok::Ne: n.op = Op::Ne; break;
        case Tok::Lt: n.op = Op::Lt; break;
        case Tok::Gt: n.op = Op::Gt; break;
        case Tok::Le: n.op = Op::Le; break;
        default: n.op = Op::Ge; break;
    }
    // Against NULL only "=" has meaning; ordering operators become Never and "<>" is refused.
    if (left.type == Type::Null || right.type == Type::Null) {
        if (n.op == Op::Ne) throw EDatabaseError(kMsgFilterNullNe);
        n.kind = n.op == Op::Eq ? CompareKind::IsNull : CompareKind::Never;
        nodes_.push_back(n);
        return;
    }
    auto isNum = [](Type t) { return t == Type::Number || t == Type::Date; };
    Type lt = left.type, rt = right.type;
    // Only a constant is ever converted; two fields of different types fall through to the type
    // check below and fail.
    if (lt != rt) {
        // Bring a constant to the other side's type.
        Operand* c = nullptr;
        Type to = Type::Null;
        if (left.constant && !right.constant) {
            c = &left;
            to = rt;
        } else if (right.constant && !left.constant) {
            c = &right;
            to = lt;
        } else if (left.constant && right.constant) {
            // Two constants: toward a truth value; else a number becomes text.
            if (lt == Type::Boolean)
                c = &right;
            else if (rt == Type::Boolean)
                c = &left;
            else
                c = lt == Type::Number ? &left : &right;
            to = c == &left ? rt : lt;
        }
        // Number and Date count as the same for comparison, so no conversion happens between them.
        // A Boolean converts only from quoted 'True' or 'False', a Number constant compared with
        // text becomes its written digits, and a text constant becomes a number or date.
        if (c && c->type != to && !(isNum(c->type) && isNum(to))) {
            if (to == Type::Boolean || c->type == Type::Boolean) {
                if (to != Type::Boolean) throw EDatabaseError(kMsgFilterEval);
                ConvertConstant(*c, Type::Boolean);
            } else if (to == Type::Text) {
                if (c->type != Type::Number) throw EDatabaseError(kMsgFilterEval);
                ConvertConstant(*c, Type::Text);
            } else {
                if (c->type != Type::Text) throw EDatabaseError(kMsgFilterEval);
                ConvertConstant(*c, to);
            }
        }
        lt = left.type;
        rt = right.type;
    }
    // The comparison takes the left constant's partial length, and a right constant's length
    // overrides it when set; e.g. Titel = 'Do*' uses 2.
    if (lt == Type::Text && rt == Type::Text) {
        n.kind = CompareKind::Text;
        if (left.constant && nodes_[left.first].op == Op::Constant) n.partialLen = nodes_[left.first].partialLen;
        if (right.constant && nodes_[right.first].op == Op::Constant && nodes_[right.first].partialLen >= 0)
            n.partialLen = nodes_[right.first].partialLen;
    } else if (isNum(lt) && isNum(rt)) {
        n.kind = CompareKind::Number;
    } else if (lt == Type::Boolean && rt == Type::Boolean) {
        n.kind = CompareKind::Boolean;
    } else {
        throw EDatabaseError(kMsgFilterEval);
    }
    nodes_.push_back(n);
}

// ---- fuzzing entry ----------------------------------------------------------------------

int FilterExpressionFuzzOne(const uint8_t* data, size_t size) {
    // Built once and shared across calls: a fixed table with one field of each type, laid out
    // before recordLength is read.
    static const TTableDef def = [] {
        TTableDef d;
        d.version = 5.0;
        d.versionCode = 50;
        auto add = [&](const char* name, char type, int size) {
            TFieldDesc f;
            f.name = name;
            f.type = type;
            f.size = size;
            d.fields.push_back(f);
        };
        add("Titel", 'S', 41);
        add("Num", 'I', 4);
        add("Price", 'F', 8);
        add("Date", 'D', 8);
        add("Flag", 'B', 2);
        add("Text", 'M', 4);
        add("Id", 'A', 4);
        add("Old", 'R', 6);
        LayoutRecord(d);
        return d;
    }();
    // Three records; the first stays all zero bytes with no values set, the others hold differing
    // texts, a negative and a large integer, and both truth values.
    static const std::vector<std::vector<uint8_t>> records = [] {
        std::vector<std::vector<uint8_t>> out;
        for (int r = 0; r < 3; ++r) {
            std::vector<uint8_t> rec(size_t(def.recordLength), 0);
            if (r > 0) {
                SetStringValue(rec.data(), def.fields[0], 0, r == 1 ? "Doom" : "doom 3");
                SetInt32Value(rec.data(), def.fields[1], 1, r == 1 ? -7 : 2000000000);
                SetDoubleValue(rec.data(), def.fields[2], 2, 0.5 * r);
                SetDoubleValue(rec.data(), def.fields[3], 3, 40000.0 + r);
                SetBoolValue(rec.data(), def.fields[4], 4, r == 1);
                SetInt32Value(rec.data(), def.fields[6], 6, r);
                SetDoubleValue(rec.data(), def.fields[7], 7, 1.5 * r);
            }
            out.push_back(rec);
        }
        return out;
    }();
    // Raw bytes become the expression text unchanged, embedded zero bytes included.
    std::string text(reinterpret_cast<const char*>(data), size);
    try {
        // Each record is evaluated with option values 0 to 3; only EDatabaseError is caught, so
        // any other exception reaches the caller.
        std::unique_ptr<TExprFilter> f = TExprParser(def).Parse(text);
        for (const auto& rec : records)
            for (db::TFilterOptions o = 0; o < 4; ++o) f->Evaluate(rec.data(), o);
    } catch (const EDatabaseError&) {
    }
    return 0;
}

}  // namespace flattable
