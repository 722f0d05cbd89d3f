// Filter expressions of flat tables.
//
// The language: field names as identifiers or in square brackets; constants
// in single quotes (two quotes stand for one), numbers, NULL, True, False;
// the comparisons =, <>, <, >, <=, >=; NOT, AND, OR (binding in rising
// order OR, AND, NOT, comparisons); parentheses. A text constant ending in
// "*" matches every value that starts with the characters before it unless
// foNoPartialCompare is set (the asterisk is removed either way).
//
// TExprParser turns a text into a TExprFilter: the tree of nodes laid out
// in evaluation order (operands before their operator), which TExprFilter
// evaluates against a raw record with a value stack. Field names and the
// types of both sides of every comparison are settled while parsing, so an
// expression that parses evaluates without errors of its own.
//
// Every failure is a db::EDatabaseError with the message the user sees.
// Nesting (parentheses and NOT) is limited to kMaxFilterNesting levels, so
// any input ends in an expression or a message.
#pragma once

#include "db/dataset.h"
#include "flattable/fields.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace flattable {

inline constexpr int kMaxFilterNesting = 100;

// Messages of the expression language.
inline constexpr const char* kMsgFilterUntermString = "Unterminated string constant";
inline constexpr const char* kMsgFilterUntermField = "Unterminated field name";
inline constexpr const char* kMsgFilterBadChar = "Invalid filter expression character: '%s'";
inline constexpr const char* kMsgFilterExprExpected = "Expression expected but %s found";
inline constexpr const char* kMsgFilterParenExpected = "')' expected but %s found";
inline constexpr const char* kMsgFilterTerminated = "Filter expression incorrectly terminated";
inline constexpr const char* kMsgFilterNullNe = "Filter expression error. <> operators not valid for null comparisons";
inline constexpr const char* kMsgFilterEval = "Error in filter expression evaluation";
inline constexpr const char* kMsgFilterNotBoolean = " is not a valid boolean data value.";
inline constexpr const char* kMsgFilterBadValue = " is not a valid data value";
inline constexpr const char* kMsgFilterBadType = " is not a valid filter type";
inline constexpr const char* kMsgFilterTooDeep = "Filter expression is nested too deeply";

class TExprFilter {
public:
    // How a comparison compares its two sides.
    enum class CompareKind : uint8_t {
        Text,     // texts (case rule and partial length from the options)
        Number,   // integers and floating-point numbers, dates as day numbers
        Boolean,  // False < True
        IsNull,   // "= NULL": the other side is empty
        Never,    // ordering against NULL: false
    };
    enum class Op : uint8_t { Field, Constant, Eq, Ne, Lt, Gt, Le, Ge, Not, And, Or };

    struct Value {
        enum class Kind : uint8_t { Null, Boolean, Integer, Float, Text };
        Kind kind = Kind::Null;
        bool b = false;
        int64_t i = 0;
        double d = 0;
        std::string s;
    };

    struct Node {
        Op op = Op::Constant;
        int field = -1;           // Field: table field number
        Value value;              // Constant
        int partialLen = -1;      // Text constants ending in "*": length before it
        CompareKind kind = CompareKind::Text;  // comparisons
        bool notEqual = false;    // IsNull used as "<>" (never: refused while parsing)
    };

    // True when the record passes. opts: db::foCaseInsensitive,
    // db::foNoPartialCompare.
    bool Evaluate(const uint8_t* rec, db::TFilterOptions opts) const;
    const std::vector<Node>& Nodes() const { return nodes_; }

private:
    friend class TExprParser;
    Value FieldValue(const uint8_t* rec, int field) const;
    std::vector<TFieldDesc> fields_;
    std::vector<Node> nodes_;
};

class TExprParser {
public:
    explicit TExprParser(const TTableDef& def) : def_(def) {}
    // Parses text (which must not be empty); throws db::EDatabaseError.
    std::unique_ptr<TExprFilter> Parse(const std::string& text);

private:
    enum class Tok : uint8_t {
        End, Field, Text, Number, Null, True, False, Not, And, Or, Eq, Ne, Lt, Gt, Le, Ge, LParen, RParen
    };
    struct Token {
        Tok kind = Tok::End;
        std::string text;    // as written (for messages)
        std::string value;   // field name or constant contents
    };
    // Static type of a subexpression while parsing.
    enum class Type : uint8_t { Null, Boolean, Number, Date, Text };
    struct Operand {
        Type type;
        bool constant;     // a single constant node (conversions change it)
        size_t first;      // index of its first node
        std::string name;  // field name or constant text (messages)
    };

    void Lex(const std::string& text);
    const Token& Peek() const { return tokens_[pos_]; }
    Operand ParseOr(int depth);
    Operand ParseAnd(int depth);
    Operand ParseNot(int depth);
    Operand ParseComparison(int depth);
    Operand ParseOperand(int depth);
    void CheckBoolean(const Operand& o);
    void Compare(Tok op, Operand& left, Operand& right);
    void ConvertConstant(Operand& c, Type to);
    [[noreturn]] void Expected(const char* pattern) const;

    const TTableDef& def_;
    std::vector<Token> tokens_;
    size_t pos_ = 0;
    std::vector<TExprFilter::Node> nodes_;
};

// Parses data as a filter expression against a fixed small table and
// evaluates it on a few records under every option. Returns 0; any
// failure other than a message of the expression language escapes as an
// exception. Meant for fuzzing targets.
int FilterExpressionFuzzOne(const uint8_t* data, size_t size);

}  // namespace flattable
