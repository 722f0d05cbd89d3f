/*
 * Maps field types to names and type families, keeps the ordered list of column definitions, and
 * implements TField, which reads and writes the active record's values through its owning
 * TDataSet. Reads go through ReadFieldValue and are converted to the requested C++ type, with null
 * becoming an empty or zero value. Every setter first converts its argument to the field's own
 * kind with ToNative, so type checks and text parsing happen before SetValueNative hands the value
 * to the dataset's SetFieldValue. The type-family predicates drive both the conversions and the
 * default display widths.
 */
#include "db/field.h"

#include <cmath>

#include "db/dataset.h"

namespace db {

// Returns a fixed name for each enumerator; a value outside the enumeration falls out of the
// switch and also gets "Unknown".
const char* FieldTypeName(TFieldType t) {
    switch (t) {
        case TFieldType::ftUnknown: return "Unknown";
        case TFieldType::ftString: return "String";
        case TFieldType::ftSmallint: return "Smallint";
        case TFieldType::ftInteger: return "Integer";
        case TFieldType::ftWord: return "Word";
        case TFieldType::ftBoolean: return "Boolean";
        case TFieldType::ftFloat: return "Float";
        case TFieldType::ftCurrency: return "Currency";
        case TFieldType::ftBCD: return "BCD";
        case TFieldType::ftDate: return "Date";
        case TFieldType::ftTime: return "Time";
        case TFieldType::ftDateTime: return "DateTime";
        case TFieldType::ftBytes: return "Bytes";
        case TFieldType::ftVarBytes: return "VarBytes";
        case TFieldType::ftAutoInc: return "AutoInc";
        case TFieldType::ftBlob: return "Blob";
        case TFieldType::ftMemo: return "Memo";
        case TFieldType::ftGraphic: return "Graphic";
        case TFieldType::ftFmtMemo: return "FmtMemo";
        case TFieldType::ftParadoxOle: return "ParadoxOle";
        case TFieldType::ftDBaseOle: return "DBaseOle";
        case TFieldType::ftTypedBinary: return "TypedBinary";
        case TFieldType::ftCursor: return "Cursor";
        case TFieldType::ftFixedChar: return "FixedChar";
        case TFieldType::ftWideString: return "WideString";
        case TFieldType::ftLargeint: return "Largeint";
    }
    return "Unknown";
}

// ftBoolean and the byte types belong to none of these families, so ToNative and TextOf test them
// separately.
bool IsStringType(TFieldType t) {
    return t == TFieldType::ftString || t == TFieldType::ftFixedChar || t == TFieldType::ftWideString;
}
// ftAutoInc counts as an integer type, so auto-increment columns read, format and convert exactly
// like ftInteger.
bool IsIntegerType(TFieldType t) {
    return t == TFieldType::ftSmallint || t == TFieldType::ftInteger || t == TFieldType::ftWord ||
           t == TFieldType::ftAutoInc || t == TFieldType::ftLargeint;
}
bool IsFloatType(TFieldType t) {
    return t == TFieldType::ftFloat || t == TFieldType::ftCurrency || t == TFieldType::ftBCD;
}
bool IsDateType(TFieldType t) {
    return t == TFieldType::ftDate || t == TFieldType::ftTime || t == TFieldType::ftDateTime;
}
bool IsBlobType(TFieldType t) {
    return t == TFieldType::ftBlob || t == TFieldType::ftMemo || t == TFieldType::ftGraphic ||
           t == TFieldType::ftFmtMemo || t == TFieldType::ftParadoxOle || t == TFieldType::ftDBaseOle ||
           t == TFieldType::ftTypedBinary;
}

// --- TFieldDefs --------------------------------------------------------------

TFieldDef& TFieldDefs::Add(const std::string& name, TFieldType type, int size, bool required) {
    // fieldNo is the 1-based position at insertion: the first Add gets 1, the third gets 3, and
    // after Clear numbering restarts at 1. Duplicate names are not checked, so IndexOf would only
    // ever find the first of two equal names.
    TFieldDef d;
    d.fieldNo = static_cast<int>(defs_.size()) + 1;
    d.name = name;
    d.dataType = type;
    d.size = size;
    d.required = required;
    // Auto-increment columns start read-only; every other type starts writable whatever the
    // required flag says.
    d.readOnly = type == TFieldType::ftAutoInc;
    defs_.push_back(d);
    // The returned reference points into the vector and can dangle after a later Add reallocates
    // it.
    return defs_.back();
}

// The pointer refers into the list and stays valid only until the list changes; nullptr when no
// name matches.
const TFieldDef* TFieldDefs::Find(const std::string& name) const {
    int i = IndexOf(name);
    return i < 0 ? nullptr : &defs_[static_cast<std::size_t>(i)];
}

// Linear scan with CompareText1252, so "Name" and "NAME" match; the first match wins.
int TFieldDefs::IndexOf(const std::string& name) const {
    for (std::size_t i = 0; i < defs_.size(); ++i)
        if (CompareText1252(defs_[i].name, name) == 0) return static_cast<int>(i);
    return -1;
}

// --- TField ------------------------------------------------------------------

TField::TField(TDataSet* dataSet, std::string name, TFieldType type, int size, TFieldKind kind)
    : dataSet_(dataSet), name_(std::move(name)), type_(type), size_(size), kind_(kind) {
    // Same rule as TFieldDefs::Add: only ftAutoInc fields start read-only.
    readOnly_ = type == TFieldType::ftAutoInc;
}

// An explicit width above zero always wins; otherwise string types use their size, or 20 when the
// size is 0, and other types a fixed width per type, e.g. 11 for ftInteger and 18 for ftDateTime.
// Types without a case, including blobs, get 10.
int TField::DisplayWidth() const {
    if (displayWidth_ > 0) return displayWidth_;
    if (IsStringType(type_)) return size_ > 0 ? size_ : 20;
    switch (type_) {
        case TFieldType::ftSmallint: return 6;
        case TFieldType::ftWord: return 5;
        case TFieldType::ftInteger:
        case TFieldType::ftAutoInc: return 11;
        case TFieldType::ftLargeint: return 15;
        case TFieldType::ftBoolean: return 5;
        case TFieldType::ftDate: return 10;
        case TFieldType::ftTime: return 10;
        case TFieldType::ftDateTime: return 18;
        case TFieldType::ftFloat:
        case TFieldType::ftCurrency:
        case TFieldType::ftBCD: return 10;
        default: return 10;
    }
}

// A failed read counts as null, exactly like a read that returns a null variant.
bool TField::IsNull() const {
    Variant v;
    return !dataSet_->ReadFieldValue(*this, v) || v.IsNull();
}

// Returns a fresh null variant when the dataset reports no value, so callers cannot tell a failed
// read from a stored null.
Variant TField::AsVariant() const {
    Variant v;
    if (!dataSet_->ReadFieldValue(*this, v)) return Variant();
    return v;
}

std::string TField::AsString() const { return TextOf(AsVariant()); }

// Formats by the field's type rather than the variant's kind: a date field shows only the date, a
// time field shows hours, minutes and seconds with the default time separator and drops
// milliseconds, and booleans show True or False. Integer and float families go through to_string
// and FloatToStr; anything else uses the variant's own text. Null always gives "".
std::string TField::TextOf(const Variant& v) const {
    if (v.IsNull()) return std::string();
    switch (type_) {
        case TFieldType::ftDate: return DateToStr(v.AsDateTime());
        case TFieldType::ftTime: {
            int h, m, s, ms;
            DecodeTime(v.AsDateTime(), h, m, s, ms);
            char buf[32];
            char sep = DefaultFormatSettings().timeSeparator;
            // Each part is padded to two digits, e.g. 9:05:03 with separator ':' gives "09:05:03".
            std::snprintf(buf, sizeof buf, "%02d%c%02d%c%02d", h, sep, m, sep, s);
            return buf;
        }
        case TFieldType::ftDateTime: return DateTimeToStr(v.AsDateTime());
        case TFieldType::ftBoolean: return v.AsBoolean() ? "True" : "False";
        default: break;
    }
    if (IsIntegerType(type_)) return std::to_string(v.AsInteger());
    if (IsFloatType(type_)) return FloatToStr(v.AsFloat());
    return v.AsString();
}

// A string value is parsed with TryStrToInt, which also accepts hex written with $ or 0x, and a
// bad text raises EDatabaseError quoting it; other kinds go through Variant::AsInteger, which
// rounds floats to the nearest integer.
int64_t TField::AsInteger() const {
    Variant v = AsVariant();
    if (v.IsNull()) return 0;
    if (v.Kind() == VarKind::String) {
        int64_t i;
        if (!TryStrToInt(v.AsString(), i)) throw EDatabaseError("'" + v.AsString() + "' is not a valid integer value");
        return i;
    }
    return v.AsInteger();
}

// Same pattern as AsInteger: text is parsed with the user's decimal separator and a failure raises
// EDatabaseError; null reads as 0.0.
double TField::AsFloat() const {
    Variant v = AsVariant();
    if (v.IsNull()) return 0.0;
    if (v.Kind() == VarKind::String) {
        double d;
        if (!TryStrToFloat(v.AsString(), d))
            throw EDatabaseError("'" + v.AsString() + "' is not a valid floating point value");
        return d;
    }
    return v.AsFloat();
}

// Text is parsed by TryStrToDateTime, so the same loose numeric forms apply here; null reads as
// day 0.
double TField::AsDateTime() const {
    Variant v = AsVariant();
    if (v.IsNull()) return 0.0;
    if (v.Kind() == VarKind::String) {
        double d;
        if (!TryStrToDateTime(v.AsString(), d))
            throw EDatabaseError("'" + v.AsString() + "' is not a valid date and time");
        return d;
    }
    return v.AsDateTime();
}

// Variant conversion errors are rethrown as EDatabaseError so callers of the field see one
// exception type, with the variant's text in the message.
bool TField::AsBoolean() const {
    Variant v = AsVariant();
    if (v.IsNull()) return false;
    try {
        return v.AsBoolean();
    } catch (const EVariantError&) {
        throw EDatabaseError("'" + v.AsString() + "' is not a valid boolean value");
    }
}

// The order of checks matters: null passes through, arrays are rejected, text-like, blob and byte
// fields take the value as text, and only after that is blank text treated as null. So a blank
// string stays a string for string fields but clears numeric, date and boolean fields. Each
// remaining family parses text itself with its own message and converts other kinds through the
// Variant accessors.
Variant TField::ToNative(const Variant& v) const {
    if (v.IsNull()) return Variant();
    if (v.IsArray()) throw EVariantError();
    if (IsStringType(type_) || IsBlobType(type_) || type_ == TFieldType::ftBytes ||
        type_ == TFieldType::ftVarBytes || type_ == TFieldType::ftUnknown) {
        if (v.Kind() == VarKind::Boolean) return Variant(std::string(v.AsBoolean() ? "True" : "False"));
        return Variant(v.AsString());
    }
    const bool isText = v.Kind() == VarKind::String;
    const std::string text = isText ? v.AsString() : std::string();
    if (isText) {
        // Only spaces and tabs count as blank here, so "  " written to an integer field yields
        // null.
        bool blank = text.find_first_not_of(" \t") == std::string::npos;
        if (blank) return Variant();
    }
    if (IsIntegerType(type_)) {
        if (isText) {
            int64_t i;
            if (!TryStrToInt(text, i)) throw EDatabaseError("'" + text + "' is not a valid integer value");
            return Variant(static_cast<long long>(i));
        }
        return Variant(static_cast<long long>(v.AsInteger()));
    }
    if (IsFloatType(type_)) {
        if (isText) {
            double d;
            if (!TryStrToFloat(text, d)) throw EDatabaseError("'" + text + "' is not a valid floating point value");
            return Variant(d);
        }
        return Variant(v.AsFloat());
    }
    if (IsDateType(type_)) {
        if (isText) {
            double d;
            if (!TryStrToDateTime(text, d)) {
                // The message names the field's kind, e.g. an ftTime field given "25:00" reports
                // "'25:00' is not a valid time".
                const char* what = type_ == TFieldType::ftDate   ? "' is not a valid date"
                                   : type_ == TFieldType::ftTime ? "' is not a valid time"
                                                                 : "' is not a valid date and time";
                throw EDatabaseError("'" + text + what);
            }
            // The result is tagged as a DateTime variant so AsVariant later returns the field's
            // own kind.
            return Variant::FromDateTime(d);
        }
        return Variant::FromDateTime(v.AsDateTime());
    }
    if (type_ == TFieldType::ftBoolean) {
        if (isText) {
            // Text is accepted as TRUE, T, YES or FALSE, F, NO in any case; unlike
            // Variant::AsBoolean, numeric text such as "1" is rejected here.
            std::string u = Upper1252(text);
            if (u == "TRUE" || u == "T" || u == "YES") return Variant(true);
            if (u == "FALSE" || u == "F" || u == "NO") return Variant(false);
            throw EDatabaseError("'" + text + "' is not a valid boolean value");
        }
        return Variant(v.AsBoolean());
    }
    // Types in no family, such as ftCursor, keep the value unchanged.
    return v;
}

// Every write funnels through here; whether the dataset's state allows it is decided by the
// dataset.
void TField::SetValueNative(const Variant& native) { dataSet_->SetFieldValue(*this, native); }

// Each setter converts first, so an invalid text raises before anything reaches the dataset.
void TField::SetAsString(const std::string& v) { SetValueNative(ToNative(Variant(v))); }
void TField::SetAsInteger(int64_t v) { SetValueNative(ToNative(Variant(static_cast<long long>(v)))); }
void TField::SetAsFloat(double v) { SetValueNative(ToNative(Variant(v))); }
void TField::SetAsDateTime(double v) { SetValueNative(ToNative(Variant::FromDateTime(v))); }
void TField::SetAsBoolean(bool v) { SetValueNative(ToNative(Variant(v))); }
void TField::SetAsVariant(const Variant& v) { SetValueNative(ToNative(v)); }
// Clear skips ToNative and passes a null straight to the dataset.
void TField::Clear() { SetValueNative(Variant()); }

}  // namespace db
